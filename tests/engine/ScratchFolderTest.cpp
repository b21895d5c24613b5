// The test harness's own set-up: every test process makes its scratch folder, also when many
// start at once on a machine that has never run the tests.
#include "tests/common/QuenvarTest.h"

#include <memory>
#include <vector>

class ScratchFolderTest : public QuenvarTest
{
};

TEST_F (ScratchFolderTest, SixteenProcessesMakeTheirFoldersAtOnceUnderAMissingParent)
{
    // The base folder sits beside the user root, and the temporary folder is three levels under
    // folders that do not exist yet. Every child must therefore make the missing parents itself,
    // at the same time as the others.
    const auto base = userRoot.getSiblingFile ("race");
    const auto temporary = base.getChildFile ("not").getChildFile ("made").getChildFile ("yet");
    const auto startSignal = base.getChildFile ("go");
    ASSERT_TRUE (base.createDirectory());
    ASSERT_FALSE (temporary.exists());

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (int i = 0; i < 16; ++i)
    {
        children.push_back (std::make_unique<juce::ChildProcess>());
        // Each child runs this same executable through /usr/bin/env, so TMPDIR points at the
        // missing folder for that child alone; the option and the signal file's path go on its
        // command line.
        ASSERT_TRUE (children.back()->start (juce::StringArray { "/usr/bin/env", "TMPDIR=" + temporary.getFullPathName(), self,
                                                                 quenvar::test::scratchFolderChildOption,
                                                                 startSignal.getFullPathName() }));
    }
    // The signal file is created only once all sixteen have started, so their folder making can
    // begin close together.
    ASSERT_TRUE (startSignal.create());

    for (size_t i = 0; i < children.size(); ++i)
    {
        const auto output = children[i]->readAllProcessOutput();
        EXPECT_TRUE (children[i]->waitForProcessToFinish (30000)) << "child " << i;
        // The output is kept only to show in the message when a child exits with a nonzero code.
        EXPECT_EQ (children[i]->getExitCode(), 0u) << "child " << i << ": " << output;
    }

    // The search does not recurse, so sixteen means sixteen separate folders directly under
    // quenvar-tests.
    const auto made = temporary.getChildFile ("quenvar-tests").findChildFiles (juce::File::findDirectories, false);
    EXPECT_EQ (made.size(), 16);
}
