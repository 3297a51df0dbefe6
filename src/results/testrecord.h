#pragma once

#include "pairend.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// The result of one pair position: what was found at the far end, judged.
struct TestRecord
{
    PairEnd ownEnd;
    PairEnd farEnd;
    QString text;
    uint32_t status = 1;
    bool settled = false;
    int sampleCount = 0;
    int markRunA = 0;
    int markRunB = 0;
    int lastTotalA = 0;
    int lastTotalB = 0;
    bool activeA = false;
    bool activeB = false;
};

// A block is the run of pair positions of one line card placement; its records are
// owned by it (a slot may be empty).
using Block = std::vector<std::unique_ptr<TestRecord>>;
// Blocks of one cable and perspective, in ascending address order.
using TestsList = std::vector<Block>;
// Block index -> first address of that block.
using AddressIndex = std::map<int, int>;
