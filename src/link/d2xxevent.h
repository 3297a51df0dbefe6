#pragma once

#include <memory>

// A manual-reset event the D2XX driver signals (FT_SetEventNotification): a Windows
// event object, or the driver's condition-variable event elsewhere. Stays signalled
// until reset.
class D2xxEvent
{
public:
    D2xxEvent();
    ~D2xxEvent();
    D2xxEvent(const D2xxEvent &) = delete;
    D2xxEvent &operator=(const D2xxEvent &) = delete;

    bool isValid() const;
    // What FT_SetEventNotification takes as its parameter.
    void *nativeHandle() const;
    void reset();
    void set();
    bool isSignalled() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
    friend class D2xxEventNotifier;
};
