#pragma once

#include "pairend.h"
#include "pairevaluation.h"
#include "pairlayout.h"
#include "protocol/cardinfo.h"
#include "qtesttablemodel.h"
#include "recordstore.h"

#include <QObject>
#include <QtTest>

#include <tuple>
#include <vector>

// One report of a line card: values and status bytes of both legs, counter totals.
struct Report
{
    int valueA = 0;
    int valueB = 0;
    int statusA = 0;
    int statusB = 0;
    uint32_t totalA = 0;
    uint32_t totalB = 0;
};

// Status bytes of a leg that hears talker leg A / B on cable X, and of a leg that
// hears nothing.
constexpr int HEAR_A = FLAG_CABLE_X;
constexpr int HEAR_B = FLAG_CABLE_X | FLAG_LEG_B;
constexpr int HEAR_NOTHING = FLAG_N;

inline Report straight(int pair)
{
    return {pair, pair, HEAR_A, HEAR_B};
}
inline Report nothing()
{
    return {0, 0, HEAR_NOTHING, HEAR_NOTHING};
}

CardInfo makeCard(int pairCount, const std::vector<Report> &reports);
// Places one card of pairCount pairs at first on perspective p, cable "X", as the
// validation does, and links card 0 to the new block.
int placeCard(RecordStore &store, int p, int first, int pairCount, int talkerCode = 0,
              int listenerCode = 0, int cardIndex = 0);

class TestResults : public QObject
{
    Q_OBJECT

private slots:
    // layouts and evaluation
    void layoutMapping_data();
    void layoutMapping();
    void placeholderUnderNbn_data();
    void placeholderUnderNbn();
    void layoutNamesAndLabels();
    void verdictStatusText_data();
    void verdictStatusText();
    void compareEnds_data();
    void compareEnds();
    void settleAndRank();
    void statusLetters_data();
    void statusLetters();
    void reportStatusMarks();
    void describePair_data();
    void describePair();

    // store and model
    void addBlocks_data();
    void addBlocks();
    void deleteAndRebuild();
    void addressesAtTheIntLimits();
    void purge_data();
    void purge();
    void findCardBlock_data();
    void findCardBlock();
    void hasResultsMatching();
    void modelShape_data();
    void modelShape();
    void modelCells();
    void modelNotifications();
    void modelLetsGoOfRemovedSource();
    void modelToolTips();
    void randomOperationsKeepInvariants();
    void settleResults();

    // recording and converse
    void sampleThreshold_data();
    void sampleThreshold();
    void listenerSequence_data();
    void listenerSequence();
    void listenerMarksAndActivity();
    void talkerAckReplacesSettled();
    void droppedReports();
    void converseWiring();
    void converseNbnEvenOnly();
    void converseIgnoresImpossiblePairs();
    void converseReusesAndRemoves();
    void layoutChangeRejudgesResults();
    void recordingUnderLayouts_data();
    void recordingUnderLayouts();
    void converseUnderLayouts_data();
    void converseUnderLayouts();
    void layoutChangeRejudgesTalkerAndConverse();

    // repair list and comparison
    void repairList_data();
    void repairList();
    void repairListWords();
    void repairAddressesInvertTheLayouts();
    void compareResults_data();
    void compareResults();
    void compareRefusals();
};
