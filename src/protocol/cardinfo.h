#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// What one line card reported about one pair in its last beacon or listen reply,
// with the counter increments accumulated since that command was sent.
struct PairState
{
    uint16_t valueA = 0;
    uint16_t valueB = 0;
    uint8_t statusA = 0;
    uint8_t statusB = 0;
    uint32_t totalA = 0;
    uint32_t totalB = 0;
    uint8_t lastCounterA = 0;
    uint8_t lastCounterB = 0;
};

// One decoded 6-byte entry of a beacon or listen reply.
struct PairReport
{
    uint16_t valueA = 0;
    uint16_t valueB = 0;
    uint8_t counterA = 0;
    uint8_t counterB = 0;
    uint8_t statusA = 0;
    uint8_t statusB = 0;
};

// Identification of one line card and the per-pair reports of its last beacon or
// listen reply. The controller keeps one per card slot.
struct CardInfo
{
    uint16_t infoValue = 0;
    uint8_t idVariantA = 0;
    uint8_t idVariantB = 0;
    uint8_t pairCount = 0;
    uint8_t infoByte8 = 0;
    uint8_t infoByte9 = 0;
    uint8_t infoByte10 = 0;
    uint8_t firmwareVersion = 0;
    uint8_t idClass = 0;
    uint8_t idModel = 0;
    uint32_t serialNumber = 0;
    uint32_t infoWord = 0;
    uint8_t wireCount = 0;
    uint8_t halfPairCount = 0;
    int corruptCount = 0;
    std::vector<std::unique_ptr<PairState>> primaryReports;
    std::vector<std::unique_ptr<PairState>> secondaryReports;
    int emptyReportCount = 0;
    bool hasReportData = false;
};
