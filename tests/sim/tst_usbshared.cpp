// The USB-level virtual controller as a program meets it: the shared library found
// ahead of the system's libusb, under the unmodified FTDI library.

#include <ftdi.h>

#include <QtTest>

#include <dlfcn.h>

class TestUsbShared : public QObject
{
    Q_OBJECT

private slots:
    void ftdiLibraryFindsTheVirtualControllers();
};

void TestUsbShared::ftdiLibraryFindsTheVirtualControllers()
{
    // The libusb the FTDI library bound to is the stand-in.
    void *call = dlsym(RTLD_DEFAULT, "libusb_init");
    QVERIFY(call);
    Dl_info info;
    QVERIFY(dladdr(call, &info));
    QVERIFY2(QByteArray(info.dli_fname).contains("simusb"), info.dli_fname);

    // The built-in world: two controllers.
    ftdi_context *ftdi = ftdi_new();
    QVERIFY(ftdi);
    ftdi_device_list *devices = nullptr;
    QCOMPARE(ftdi_usb_find_all(ftdi, &devices, 0x0403, 0x6015), 2);
    QStringList serials;
    for (ftdi_device_list *d = devices; d; d = d->next) {
        char serial[16];
        QCOMPARE(ftdi_usb_get_strings(ftdi, d->dev, nullptr, 0, nullptr, 0, serial, sizeof serial),
                 0);
        serials << QString::fromLatin1(serial);
    }
    serials.sort();
    QCOMPARE(serials, QStringList({QStringLiteral("620101"), QStringLiteral("620102")}));
    QCOMPARE(ftdi_usb_open_dev(ftdi, devices->dev), 0);
    ftdi_list_free(&devices);
    unsigned char latency = 0;
    QCOMPARE(ftdi_get_latency_timer(ftdi, &latency), 0);
    QCOMPARE(int(latency), 16);
    ftdi_usb_close(ftdi);
    ftdi_free(ftdi);
}

QTEST_GUILESS_MAIN(TestUsbShared)
#include "tst_usbshared.moc"
