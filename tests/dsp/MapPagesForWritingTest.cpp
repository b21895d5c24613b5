#include "dsp/MapPagesForWriting.h"
#include "tests/common/QuenvarTest.h"

#include <cstring>

#if JUCE_LINUX
 #include "tests/common/PageFaults.h"

 #include <sys/mman.h>

using quenvar::test::pageFaultsOfThisThread;

class MapPagesForWritingTest : public QuenvarTest
{
};

TEST_F (MapPagesForWritingTest, WritesAfterwardsTakeNoPageFaultsAndFindTheContentKept)
{
    // A fresh anonymous region of 256 pages, none of them mapped yet; the first page already
    // holds data, and the range starts inside it.
    constexpr std::size_t bytes = 1 << 20;
    auto* region = static_cast<unsigned char*> (mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (region, MAP_FAILED);
    std::memset (region, 0x5a, 100);

    mapPagesForWriting (region + 50, bytes - 50);

    const auto before = pageFaultsOfThisThread();
    std::memset (region + 100, 0, bytes - 100);
    EXPECT_LE (pageFaultsOfThisThread() - before, 2);

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (region[i], 0x5a) << i;

    // Nothing to map, or nothing at all, is no harm.
    mapPagesForWriting (region, 0);
    mapPagesForWriting (nullptr, bytes);
    munmap (region, bytes);
}
#endif
