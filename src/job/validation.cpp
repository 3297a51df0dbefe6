// Checking the accepted line card set against the job before a run, and making the
// result blocks its cards report into.
#include "validation.h"

#include "jobperson.h"
#include "jobresults.h"
#include "jobsession.h"
#include "recordstore.h"

#include <QPointer>

#include <algorithm>

namespace validation {

// A block of 32 pairs from 33 spans 33 to 64. Cards from 1 with 32 pairs end at 32 and do not
// touch it, since 1 + 32 is not above 33; with 33 pairs they do.
bool overlaps(qint64 first, qint64 size, qint64 start, qint64 pairs)
{
    const bool startInside = start >= first && start <= first + size - 1;
    const bool startsBefore = start < first && start + pairs > first;
    return startInside || startsBefore;
}

// A block is aligned when a card starts on its first pair and has its size. With two cards of 32
// from pair 1, a block of 32 at 1 goes to card 0, a block of 16 at 33 is a conflict, and one at 97
// lies outside and is ignored. Cards without a block do not appear in the result.
Alignment alignCards(const QVector<int> &sizes, int start, const std::vector<TestedBlock> &blocks)
{
    Alignment result;
    // Summed in 64 bits, as the card addresses are, so that a high start pair plus the sizes does
    // not overflow.
    qint64 pairs = 0;
    for (int size : sizes)
        pairs += size;
    for (const TestedBlock &block : blocks) {
        if (!overlaps(block.first, block.size, start, pairs))
            continue;
        bool aligned = false;
        qint64 cardFirst = start;
        for (int card = 0; card < sizes.size(); ++card) {
            if (cardFirst == block.first) {
                // The first card starting there decides.
                if (sizes[card] == block.size) {
                    result.cardBlocks[card] = block.index;
                    aligned = true;
                }
                break;
            }
            cardFirst += sizes[card];
        }
        if (!aligned)
            result.conflicts.append(block.index);
    }
    std::sort(result.conflicts.begin(), result.conflicts.end());
    return result;
}

// Joins neighbouring block indexes into inclusive first-last runs, highest run first, so that
// deleting one run leaves the indexes of the remaining ones valid. The blocks 2, 5, 3, 3, 6 give
// (5,6) and then (2,3).
QVector<std::pair<int, int>> deletionRuns(QVector<int> blocks)
{
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    QVector<std::pair<int, int>> runs;
    int i = blocks.size() - 1;
    while (i >= 0) {
        const int last = blocks[i];
        int first = last;
        // Leaves i on the lowest block of the run; the decrement after the append then steps to
        // the next run.
        while (i > 0 && blocks[i - 1] == first - 1)
            first = blocks[--i];
        runs.append({first, last});
        --i;
    }
    return runs;
}

// Walks cards and blocks side by side in one pass. The blocks have to come in ascending address
// order, because b never moves back. A card without a block of the same start and size is left out
// of the map.
std::map<int, int> mapCardsToBlocks(const QVector<int> &sizes, int start,
                                    const std::vector<TestedBlock> &blocks)
{
    std::map<int, int> result;
    std::size_t b = 0;
    qint64 cardFirst = start;
    for (int card = 0; card < sizes.size(); ++card) {
        while (b < blocks.size() && blocks[b].first < cardFirst)
            ++b;
        if (b < blocks.size() && blocks[b].first == cardFirst && blocks[b].size == sizes[card])
            result[card] = blocks[b].index;
        cardFirst += sizes[card];
    }
    return result;
}

// A trait counts as mixed when its bit stands in both words; a bit found in only one of them is no
// conflict.
bool mixedCards(int flagsAll, int flagsMissing)
{
    return (flagsAll & flagsMissing & (CardTenOrTwentyPairs | CardTwoWires | CardModelBelow32)) !=
           0;
}

QString firmwareListText(const QString &firstLine, const QList<quint32> &serials)
{
    QString text = firstLine;
    for (quint32 serial : serials)
        text += QStringLiteral("\nLine card serial number ending in:") + QString::number(serial);
    return text;
}

} // namespace validation

using namespace validation;

namespace {
constexpr int CableXAttribute = 0x10;
constexpr int CableCAttribute = 0x20;
// Has the same value as PlaceholderBit in personactions.cpp; the two have to stay equal, or blocks
// added here could not be told from real results there.
constexpr int PlaceholderAttribute = int(0x80000000u);
constexpr int ListenerMappingBit = 1;

// One validation at a time in the whole program: a call made from inside a message
// box of a running one returns at once, and the running one repeats its pass.
bool validating = false;

// Lists the blocks from fromIndex on with their first address and size. Index entries beyond the
// end of the list are dropped, which keeps the access below in range.
std::vector<TestedBlock> testedBlocks(RecordStore *store, int side, const QString &cable,
                                      int fromIndex)
{
    std::vector<TestedBlock> blocks;
    const TestsList *list = store->testsFor(side, cable);
    const AddressIndex *index = store->indexFor(side, cable);
    if (!list || !index)
        return blocks;
    for (const auto &entry : *index) {
        if (entry.first < fromIndex || entry.first < 0 ||
            entry.first >= static_cast<int>(list->size()))
            continue;
        blocks.push_back(
            {entry.first, entry.second, static_cast<int>((*list)[entry.first].size())});
    }
    return blocks; // in index order: the map is keyed by block index
}
} // namespace

// Each pass checks the accepted cards from the start and may open boxes in which cards or
// configuration change. A pass that finds such a change begins again with fresh values; one that
// was refused also uses continue, but the loop then ends unless something changed. With neither
// change flag set on entry, only the steps after the loop run.
void JobSession::validateLineCards()
{
    if (validating || !m_store)
        return;
    validating = true;
    // The session can be destroyed while a box is open, so self is tested after the boxes before
    // members are used again.
    QPointer<JobSession> self(this);
    const int side = toInt(m_mode) == toInt(Mode::Talker) ? 0 : 1;
    QString cable = m_results->cable(Mode(side));

    // One pass; true when a reason to validate came up while a box was open.
    auto again = [this] { return m_cardSetChanged || m_configChanged; };
    while (self && again()) {
        // Cleared at the start of the pass, so that a flag found set later means a change that
        // came during it.
        m_cardSetChanged = false;
        m_configChanged = false;
        // Remembers a refusal by the previous pass or call: as long as the cards go on being
        // refused, the person is told once. A pass without a refusal arms the message again.
        const bool rejectedBefore = m_cardsRejected;
        m_cardsRejected = false;
        m_store->purgeBlocks(false);

        cable = m_results->cable(Mode(side));
        const int start = validatedStartPair(Mode(side));
        // Without a start pair the pass ends before the store's card maps are cleared, so they
        // keep their previous contents.
        if (start < 1)
            break;
        if (m_accepted.mode != m_mode || m_accepted.sizes.isEmpty())
            break;
        const QVector<int> sizes = m_accepted.sizes;
        const int flagsAll = m_accepted.flagsAll;
        const int flagsMissing = m_accepted.flagsMissing;

        m_store->cardPairCounts[side].clear();
        m_store->cardFirstAddresses[side].clear();
        m_store->cardBlocks[side].clear();
        qint64 first = start;
        // Cards lie one behind another: sizes 32, 32, 16 from pair 1 give the first addresses 1,
        // 33 and 65.
        for (int card = 0; card < sizes.size(); ++card) {
            m_store->cardPairCounts[side][cable][card] = sizes[card];
            m_store->cardFirstAddresses[side][cable][card] = static_cast<int>(first);
            first += sizes[card];
        }
        const auto cableWord = [](const std::map<QString, int> &words, const QString &c) {
            const auto it = words.find(c);
            return it == words.end() ? 0 : it->second;
        };
        // The cable's stored words add the cards used on it earlier, so a mix is found even when
        // the cards connected now agree among themselves.
        const int allFlags = flagsAll | cableWord(m_store->cableCardFlagsAll[side], cable);
        const int missingFlags =
            flagsMissing | cableWord(m_store->cableCardFlagsMissing[side], cable);

        auto refuse = [&](const QString &title, const QString &text) {
            m_cardsRejected = true;
            if (!rejectedBefore)
                m_person->ask(JobPerson::Kind::Critical, title, text, JobPerson::Ok, JobPerson::Ok);
        };
        // Looks at the connected cards alone; the words stored for the cable play no part.
        if (flagsMissing & CardClass4) {
            refuse(tr("Unsupported Line Card(s)"),
                   tr("Some/All connected Line Cards are not supported by this application.\n"
                      "Disconnect unsupported card(s) before pressing OK"));
            continue;
        }
        if (mixedCards(allFlags, missingFlags)) {
            refuse(tr("Unsupported Line Card Combination"),
                   tr("The combination of connected and previous line card sizes\n"
                      "is not supported. Reconfigure before pressing OK"));
            continue;
        }
        if (flagsMissing & CardModelBelow32) {
            if (side == 1) {
                refuse(tr("Cannot Listen"),
                       tr("Listening with this type of line card is not supported.\n"
                          "Reconfigure before pressing OK"));
                continue;
            }
            const int layout = m_person->talkerLayout();
            // The talker may go on with these cards, but only under layout 2 or 4; another choice
            // is changed to 2.
            if (layout != 2 && layout != 4)
                m_person->chooseTalkerLayout(2);
            if (!self)
                break;
        }

        // Cards that match an earlier block exactly take it over, so their results are continued
        // and not begun anew.
        Alignment alignment = alignCards(sizes, start, testedBlocks(m_store, side, cable, 0));
        for (const auto &entry : alignment.cardBlocks)
            m_store->cardBlocks[side][cable][entry.first] = entry.second;
        if (!alignment.conflicts.isEmpty()) {
            const JobPerson::Button answer =
                m_person->ask(JobPerson::Kind::Warning, tr("Line card alignment conflict"),
                              tr("Some line cards are misaligned with previous blocks tested\n"
                                 "continuing will delete the %1 conflicting blocks")
                                  .arg(alignment.conflicts.size()),
                              JobPerson::Ok | JobPerson::Cancel, JobPerson::Cancel);
            if (!self)
                break;
            if (answer == JobPerson::Ok) {
                for (const auto &run : deletionRuns(alignment.conflicts))
                    m_store->deleteBlocks(side, cable, run.first, run.second);
                m_store->rebuildAddressIndexes();
                // The answer may have come after the cards or the configuration changed; the sizes
                // and the start held by this pass would then be stale.
                if (again())
                    continue;
                emit tableReloadNeeded();
            } else {
                if (again())
                    continue;
                // Declining keeps the old blocks and drops the start pair, so the next validation
                // stops at the start pair check and does not ask the same question again.
                forgetStartPair(Mode(side));
                break;
            }
        }

        // The box comes up only when the list has grown: after two cards were listed, a third
        // brings it back with all three. The count is stored before asking, so that a repeated
        // pass does not ask again.
        if (m_firmware.oldCards.size() > m_firmware.offeredCount) {
            m_firmware.offeredCount = m_firmware.oldCards.size();
            m_person->ask(JobPerson::Kind::Warning, tr("Firmware out of date"),
                          firmwareListText(tr("The following line card(s) require a firmware "
                                              "upgrade"),
                                           m_firmware.oldCards),
                          JobPerson::Ok, JobPerson::Ok);
            if (!self)
                break;
            if (again())
                continue;
        }
        if (m_firmware.newCards.size() > m_firmware.reportedNewCount) {
            m_firmware.reportedNewCount = m_firmware.newCards.size();
            m_person->ask(JobPerson::Kind::Warning, tr("Firmware newer than application"),
                          firmwareListText(tr("The following line card(s) may have features\n"
                                              "unsupported by this program. Check for an "
                                              "update."),
                                           m_firmware.newCards),
                          JobPerson::Ok, JobPerson::Ok);
            if (!self)
                break;
            if (again())
                continue;
        }

        std::map<int, int> &cardBlocks = m_store->cardBlocks[side][cable];
        // Reached when at least one card has no block: with three cards and two matched, the whole
        // set goes to addBlocks and the card map is rebuilt from the index it returns. With all
        // three matched, blocks and stored flags stay as they are.
        if (static_cast<int>(cardBlocks.size()) < sizes.size()) {
            m_store->cableCardFlagsAll[side][cable] = allFlags;
            m_store->cableCardFlagsMissing[side][cable] = missingFlags;
            const int attribute = cable == QLatin1String("C") ? CableCAttribute : CableXAttribute;
            const int layoutCode = m_person->listenerLayout() | m_person->talkerLayout() |
                                   (side == 1 ? ListenerMappingBit : 0);
            const int firstNew = m_store->addBlocks(side, cable, start, sizes, attribute,
                                                    attribute | PlaceholderAttribute, layoutCode);
            cardBlocks.clear();
            // A negative index leaves the card map empty.
            if (firstNew >= 0)
                for (const auto &entry :
                     mapCardsToBlocks(sizes, start, testedBlocks(m_store, side, cable, firstNew)))
                    cardBlocks[entry.first] = entry.second;
        }
    }

    if (self) {
        if (m_state == JobState::Running)
            m_store->purgeBlocks(true);
        emit tableReloadNeeded();
        // Scrolls to the block of the first card, or to block 0 when that card has none.
        if (m_scrollPending) {
            const auto &blocks = m_store->cardBlocks[side][cable];
            const auto firstCard = blocks.find(0);
            emit scrollNeeded(side, cable, firstCard == blocks.end() ? 0 : firstCard->second);
        }
    }
    // Reached on every way out of the loop, even when the session is gone, as the flag belongs to
    // the file and not to the object. Left set, it would turn away all later validations.
    validating = false;
}
