#include "dsp/LargePageAllocator.h"
#include "tests/common/QuenvarTest.h"

#include <cstdint>
#include <cstring>
#include <vector>

#if JUCE_LINUX
 #include "tests/common/PageFaults.h"
#endif

class LargePageAllocatorTest : public QuenvarTest
{
};

TEST_F (LargePageAllocatorTest, BlocksOfEverySizeHoldWhatIsWrittenToTheirLastByte)
{
    // Below, at and across the large-page size, and not a multiple of it: the block is trimmed
    // and given back by a size rounded the same way both times.
    for (const std::size_t size : { (std::size_t) 1, (std::size_t) 4096, LargePages::largePageBytes - 1,
                                    LargePages::largePageBytes, LargePages::largePageBytes + 1,
                                    3 * LargePages::largePageBytes + 12345 })
    {
        auto* block = static_cast<unsigned char*> (LargePages::allocate (size));
        ASSERT_NE (block, nullptr) << size;
        if (size >= LargePages::largePageBytes)
        {
            EXPECT_EQ ((std::uintptr_t) block % LargePages::largePageBytes, 0u) << size;
        }

        std::memset (block, 0xa5, size);
        EXPECT_EQ (block[0], 0xa5) << size;
        EXPECT_EQ (block[size - 1], 0xa5) << size;
        LargePages::release (block, size);
    }

    std::vector<float, LargePageAllocator<float>> table (3 * LargePages::largePageBytes / sizeof (float), 1.0f);
    table.resize (table.size() + 7, 2.0f);
    EXPECT_EQ (table.front(), 1.0f);
    EXPECT_EQ (table.back(), 2.0f);
}

#if JUCE_LINUX
TEST_F (LargePageAllocatorTest, FillingALargeBlockTakesFarFewerPageFaultsThanItHasSmallPages)
{
    const auto setting = juce::File ("/sys/kernel/mm/transparent_hugepage/enabled").loadFileAsString();
    if (! setting.contains ("[always]") && ! setting.contains ("[madvise]"))
        GTEST_SKIP() << "the system offers no large pages";

    // The size of the sine grid the first instance renders: 1430 small pages.
    constexpr std::size_t size = 2048 * 65 * 11 * sizeof (float);
    auto* block = static_cast<unsigned char*> (LargePages::allocate (size));
    ASSERT_NE (block, nullptr);

    const auto before = quenvar::test::pageFaultsOfThisThread();
    std::memset (block, 1, size);
    const auto faults = quenvar::test::pageFaultsOfThisThread() - before;
    LargePages::release (block, size);

    // A machine short of free large pages falls back to small ones in places; most of the
    // block still comes in large pages.
    EXPECT_LT (faults, (long) (size / 4096 / 4));
}
#endif
