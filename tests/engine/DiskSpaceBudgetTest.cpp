#include "engine/DiskSpaceBudget.h"
#include "tests/common/QuenvarTest.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
constexpr juce::int64 mebibyte = 1024 * 1024;
} // namespace

/** A budget of its own over a volume that the test fills by hand: free space is `free`, lowered
    as a writer would when its bytes reach the disk. */
class DiskSpaceBudgetTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        budget.setReserveBytes (16 * mebibyte);
        budget.setFreeSpaceSource ([this] (const juce::File&) { return free.load(); });
    }

    /** Writes bytes under a reservation as a writer does: on disk first, then reported. */
    void write (DiskSpaceBudget::Reservation& r, juce::int64 bytes)
    {
        free -= bytes;
        r.noteWritten (bytes);
    }

    std::atomic<juce::int64> free { 100 * mebibyte };
    DiskSpaceBudget budget;
};

TEST_F (DiskSpaceBudgetTest, WritersThatEachFitAloneDoNotAllFitTogether)
{
    // 100 MiB free, 16 kept: 84 to give. Three writers of 30 MiB would each fit alone.
    auto a = budget.reserve (userRoot, 30 * mebibyte);
    auto b = budget.reserve (userRoot, 30 * mebibyte);
    auto c = budget.reserve (userRoot, 30 * mebibyte);
    EXPECT_TRUE (a);
    EXPECT_TRUE (b);
    EXPECT_FALSE (c);
    EXPECT_EQ (budget.getBytesStillToWrite (userRoot), 60 * mebibyte);

    // What is written has left the free space and the budget alike: the room left is the same.
    write (a, 20 * mebibyte);
    EXPECT_EQ (budget.getBytesStillToWrite (userRoot), 40 * mebibyte);
    EXPECT_FALSE (budget.reserve (userRoot, 25 * mebibyte));
    EXPECT_TRUE (budget.reserve (userRoot, 24 * mebibyte)); // exactly down to the reserve, then given back

    // A writer that ends early gives back what it did not write.
    a.release();
    EXPECT_FALSE (a);
    EXPECT_EQ (budget.getBytesStillToWrite (userRoot), 30 * mebibyte);
    EXPECT_TRUE (budget.reserve (userRoot, 34 * mebibyte));
    EXPECT_FALSE (budget.reserve (userRoot, 35 * mebibyte));
}

TEST_F (DiskSpaceBudgetTest, AWriterWithoutALengthGrowsUntilTheReserve)
{
    auto other = budget.reserve (userRoot, 40 * mebibyte);
    auto open = budget.reserve (userRoot, 0);
    ASSERT_TRUE (other);
    ASSERT_TRUE (open);

    juce::int64 grownBy = 0;
    while (open.grow (4 * mebibyte))
    {
        grownBy += 4 * mebibyte;
        write (open, 4 * mebibyte);
        ASSERT_LE (grownBy, 100 * mebibyte);
    }
    EXPECT_EQ (grownBy, 44 * mebibyte); // 100 - 40 held by the other - 16 kept
    EXPECT_EQ (open.getGrantedBytes(), grownBy);
    EXPECT_GE (free.load() - budget.getBytesStillToWrite (userRoot), 16 * mebibyte);

    // Refused growth grants nothing; a disk at the reserve takes not one byte more.
    EXPECT_FALSE (open.grow (1));
    EXPECT_EQ (open.getGrantedBytes(), grownBy);
    EXPECT_FALSE (budget.reserve (userRoot, 1));
}

TEST_F (DiskSpaceBudgetTest, AReservationGivesItsBytesBackWhereverItGoes)
{
    {
        auto a = budget.reserve (userRoot, 50 * mebibyte);
        auto moved = std::move (a);
        EXPECT_FALSE (a);
        EXPECT_TRUE (moved);
        EXPECT_EQ (budget.getNumReservations(), 1);

        DiskSpaceBudget::Reservation assigned;
        assigned = std::move (moved);
        EXPECT_EQ (budget.getBytesStillToWrite (userRoot), 50 * mebibyte);
        assigned = budget.reserve (userRoot, 10 * mebibyte); // the old one goes back first
        EXPECT_EQ (budget.getBytesStillToWrite (userRoot), 10 * mebibyte);
    }
    EXPECT_EQ (budget.getNumReservations(), 0);
    EXPECT_EQ (budget.getBytesStillToWrite (userRoot), 0);
    EXPECT_FALSE (budget.reserve (userRoot, -1));
}

TEST_F (DiskSpaceBudgetTest, WritersAskingAtOnceNeverShareTheSameBytes)
{
    // Eight threads ask for 1 MiB at a time until refused: together they are granted exactly
    // what lies above the reserve, never more.
    std::atomic<juce::int64> granted { 0 };
    std::vector<std::thread> threads;
    std::vector<DiskSpaceBudget::Reservation> held (8);
    for (size_t t = 0; t < held.size(); ++t)
        threads.emplace_back ([&, t] {
            held[t] = budget.reserve (userRoot, 0);
            while (held[t].grow (mebibyte))
                granted += mebibyte;
        });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (granted.load(), 84 * mebibyte);
    EXPECT_EQ (budget.getBytesStillToWrite (userRoot), 84 * mebibyte);
}
