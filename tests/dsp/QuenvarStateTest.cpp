// The product's state and settings: its sub-modules' state travels with the host state, and the
// user's favourites and "Live" travel through the product's settings file.
#include "dsp/QuenvarProcessor.h"
#include "engine/MySharedData.h"
#include "engine/SafeValueTreeReader.h"
#include "engine/SharedConstants.h"
#include "tests/common/QuenvarTest.h"

#include <atomic>
#include <set>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
juce::MemoryBlock saveState (InternalPlugin& module)
{
    juce::MemoryBlock block;
    module.getStateInformation (block);
    return block;
}

juce::ValueTree toTree (const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}
} // namespace

class QuenvarStateTest : public QuenvarTest
{
protected:
    void load (InternalPlugin& module, const juce::MemoryBlock& block)
    {
        module.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (pumpUntil ([&] { return ! module.isBusyLoading(); }, 5000));
    }
};

TEST_F (QuenvarStateTest, RoundTripRestoresTheProductItsCarrierAndItsSubEffects)
{
    QuenvarProcessor source;
    for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
        source.params[i]->setNormalisedValue (i % 2 == 0 ? 0.8f - 0.03f * (float) i : 0.1f + 0.04f * (float) i, Notify::yes, 0.0);
    source.params[QuenvarProcessor::flangerFIndex]->setCurrentRange (source.params[QuenvarProcessor::flangerFIndex]->getMaxRange().start,
                                                                     source.params[QuenvarProcessor::flangerFIndex]->getPlainValue() * 1.5f);
    source.getCarrier().getGenerator()->setWaveType (3);
    source.getCarrier().getGenerator()->setHardSync (true);
    {
        const juce::ScopedLock sl (source.getMods().getLock());
        source.getMods()[0]->links.add ({ source.params[QuenvarProcessor::chorusDepthIndex], 0.3f });
    }
    pumpFor (100); // the sub-modules follow their controls on the message thread
    const auto block = saveState (source);

    QuenvarProcessor restored;
    load (restored, block);

    for (int i = 0; i < QuenvarProcessor::numProductParams; ++i)
        EXPECT_NEAR (restored.params[i]->getValue(), source.params[i]->getValue(), 1.0e-5f) << restored.params[i]->getName (100);

    // The carrier's own keys come back; its generator stays mono.
    EXPECT_EQ (restored.getCarrier().getGenerator()->getWaveType(), 3);
    EXPECT_TRUE (restored.getCarrier().getGenerator()->isHardSync());
    EXPECT_FALSE (restored.getCarrier().getGenerator()->isStereo());

    // "Flanger F" and "Chorus F" span their full ranges after a load.
    for (int index : { (int) QuenvarProcessor::flangerFIndex, (int) QuenvarProcessor::chorusFIndex })
    {
        const auto* param = restored.params[index];
        EXPECT_EQ (param->getCurrentRange().start, param->getMaxRange().start) << index;
        EXPECT_EQ (param->getCurrentRange().end, param->getMaxRange().end) << index;
    }

    {
        const juce::ScopedLock sl (restored.getMods().getLock());
        ASSERT_EQ (restored.getMods()[0]->links.size(), 1);
        EXPECT_EQ (restored.getMods()[0]->links[0].target.get(), restored.params[QuenvarProcessor::chorusDepthIndex]);
    }

    // The carrier's node sits inside the product's and is written again unchanged.
    const auto resaved = toTree (saveState (restored));
    EXPECT_TRUE (resaved.getChildWithName ("Quenvar").getChildWithName (restored.getCarrier().getStateIdentifier()).isValid());
    auto expected = toTree (block);
    // The narrowed range is the one thing a load does not keep.
    auto flangerF = expected.getChildWithName ("Quenvar").getChildWithName (restored.params[QuenvarProcessor::flangerFIndex]->getIdentifier());
    flangerF.copyPropertiesFrom (resaved.getChildWithName ("Quenvar").getChildWithName (restored.params[QuenvarProcessor::flangerFIndex]->getIdentifier()), nullptr);
    EXPECT_EQ (quenvar::test::treeDifference (expected, resaved), "");
}

TEST_F (QuenvarStateTest, FavouritesAndLiveRoundTripThroughTheSettingsFile)
{
    const auto file = settingsFolder().getChildFile ("Quenvar.settings");
    {
        std::unique_ptr<InternalPlugin> product (dynamic_cast<InternalPlugin*> (createPluginFilter()));
        ASSERT_NE (product, nullptr);
        // A first run: the settings load fills the node with its defaults.
        ASSERT_TRUE (pumpUntil ([&] { return product->getSettingsNode().hasProperty ("pluginName"); }, 5000));
        ASSERT_TRUE (pumpUntil ([&] { return ! product->isBusyLoading(); }, 5000));
        for (int slot = 0; slot < 10; ++slot)
            EXPECT_EQ (product->getFavourite (slot), "") << slot;
        EXPECT_EQ (product->getLiveParam().getPlainValue(), 0.0f);

        product->setFavourite (2, "Warm Ring");
        product->setFavourite (5, "Bright");
        product->setLiveMode (true);
        product->armToRec = true;
    }
    ASSERT_TRUE (file.existsAsFile());

    const auto stored = SafeValueTreeReader::readFromFile (file);
    EXPECT_EQ (stored.getProperty ("pluginName").toString(), "Quenvar");
    EXPECT_EQ (stored.getProperty ("favorite2").toString(), "Warm Ring");
    EXPECT_EQ (stored.getProperty ("favorite3").toString(), "");
    EXPECT_EQ (stored.getProperty ("favorite5").toString(), "Bright");
    EXPECT_TRUE ((bool) stored.getProperty ("armToRec"));

    // The shared data wrote its store when the last holder went; a new product reads the file.
    std::unique_ptr<InternalPlugin> product (dynamic_cast<InternalPlugin*> (createPluginFilter()));
    ASSERT_TRUE (pumpUntil ([&] { return product->getSettingsNode().hasProperty ("pluginName") && ! product->isBusyLoading(); }, 5000));
    EXPECT_EQ (product->getFavourite (2), "Warm Ring");
    EXPECT_EQ (product->getFavourite (4), "");
    EXPECT_EQ (product->getFavourite (5), "Bright");
    EXPECT_EQ (product->getLiveParam().getPlainValue(), 1.0f);
    EXPECT_EQ (product->getEnableParam().buttonMode.load(), ButtonMode::momentary) << "the settings load switches live mode on";
    EXPECT_TRUE (product->armToRec);
}

TEST_F (QuenvarStateTest, ADamagedLiveRangeInTheSettingsFileLoadsAsTheSwitch)
{
    // A settings file of about 125 bytes whose "Live" child claims a range that the switch never
    // has: the settings load keeps the switch's own range, and live mode follows the value.
    struct Case
    {
        double start, end, value;
        bool live;
    };
    const Case cases[] = { { -1.0e8, 1.0, 0.0, false }, { -1.0e8, 1.0, 1.0, true }, { 0.0, 1.0e8, 5.0e7, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + ".." + juce::String (c.end) + " at " + juce::String (c.value));
        juce::ValueTree live ("Live");
        live.setProperty ("value", c.value, nullptr);
        live.setProperty ("UnQ_Prop_MaxRange_min", c.start, nullptr);
        live.setProperty ("UnQ_Prop_MaxRange_max", c.end, nullptr);
        juce::ValueTree settings ("Quenvar");
        settings.setProperty ("pluginName", "Quenvar", nullptr);
        settings.appendChild (live, nullptr);
        const auto file = settingsFolder().getChildFile ("Quenvar.settings");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            out.setPosition (0);
            out.truncate();
            settings.writeToStream (out);
        }
        EXPECT_LT (file.getSize(), 160);

        std::unique_ptr<InternalPlugin> product (dynamic_cast<InternalPlugin*> (createPluginFilter()));
        ASSERT_TRUE (pumpUntil ([&] { return product->getSettingsNode().hasProperty ("pluginName") && ! product->isBusyLoading(); }, 5000));
        auto& liveParam = product->getLiveParam();
        EXPECT_EQ (liveParam.getMaxRange().start, 0.0f);
        EXPECT_EQ (liveParam.getMaxRange().end, 1.0f);
        EXPECT_EQ (liveParam.getPlainValue(), c.live ? 1.0f : 0.0f);
        EXPECT_EQ (product->getEnableParam().buttonMode.load(), c.live ? ButtonMode::momentary : ButtonMode::toggle);
        product.reset();
        pumpFor (20);
    }
}

TEST_F (QuenvarStateTest, TheMasterWritesItsOwnSettingsFileWhenItGoes)
{
    // The shared data outlives the product here, so the file holds what the product itself
    // wrote on its way out, under the product's name and no other.
    auto shared = getSharedData();
    {
        std::unique_ptr<InternalPlugin> product (dynamic_cast<InternalPlugin*> (createPluginFilter()));
        ASSERT_TRUE (pumpUntil ([&] { return product->getSettingsNode().hasProperty ("pluginName") && ! product->isBusyLoading(); }, 5000));
        product->setFavourite (7, "Last Touch");
    }

    EXPECT_EQ (SafeValueTreeReader::readFromFile (settingsFolder().getChildFile ("Quenvar.settings")).getProperty ("favorite7").toString(),
               juce::String ("Last Touch"));
    // The module's base, whose name is "Plugin", is all that is left of it while it goes.
    EXPECT_FALSE (settingsFolder().getChildFile ("Plugin.settings").exists());
}

TEST_F (QuenvarStateTest, SettingsNeverReplaceAFolderAndAreWrittenWhole)
{
    // A folder where the settings file goes stays as it is, with its content.
    const auto file = settingsFolder().getChildFile ("Quenvar.settings");
    ASSERT_TRUE (file.getChildFile ("keep.txt").create());
    {
        std::unique_ptr<InternalPlugin> product (dynamic_cast<InternalPlugin*> (createPluginFilter()));
        ASSERT_TRUE (pumpUntil ([&] { return product->getSettingsNode().hasProperty ("pluginName") && ! product->isBusyLoading(); }, 5000));
        product->setFavourite (0, "Lost");
    }
    EXPECT_TRUE (file.getChildFile ("keep.txt").existsAsFile());

    // A node that names another product still writes the module's own file.
    ASSERT_TRUE (file.deleteRecursively());
    {
        std::unique_ptr<InternalPlugin> product (dynamic_cast<InternalPlugin*> (createPluginFilter()));
        ASSERT_TRUE (pumpUntil ([&] { return product->getSettingsNode().hasProperty ("pluginName") && ! product->isBusyLoading(); }, 5000));
        product->getSettingsNode().setProperty ("pluginName", "../../Escaped", nullptr);
        product->setFavourite (0, "Here");
    }
    EXPECT_FALSE (userRoot.getChildFile ("Escaped.settings").exists());
    EXPECT_FALSE (userRoot.getParentDirectory().getChildFile ("Escaped.settings").exists());
    EXPECT_EQ (SafeValueTreeReader::readFromFile (file).getProperty ("favorite0").toString(), "Here");
}

TEST_F (QuenvarStateTest, InstancesLoadAndSaveTheirSharedSettingsNodeAtTheSameTime)
{
    // Every instance of the product reads and writes the one settings node of its name: each
    // loads it on its own load thread while others load it or save it on the message thread.
    std::vector<std::unique_ptr<InternalPlugin>> products;
    for (int i = 0; i < 4; ++i)
    {
        products.emplace_back (dynamic_cast<InternalPlugin*> (createPluginFilter()));
        ASSERT_NE (products.back(), nullptr);
    }
    for (auto& product : products)
        ASSERT_TRUE (pumpUntil ([&] { return product->getSettingsNode().hasProperty ("pluginName") && ! product->isBusyLoading(); }, 5000));

    auto node = getSharedData()->getSettings ("Quenvar");
    for (int round = 0; round < 40; ++round)
    {
        // A first run's node: the loads add a child for each parameter as they go.
        {
            const juce::ScopedLock sl (getSharedData()->getSettingsLock());
            node.removeAllChildren (nullptr);
        }

        std::atomic<int> ready { 0 };
        std::vector<std::thread> loaders;
        for (size_t i = 1; i < products.size(); ++i)
            loaders.emplace_back ([&ready, &products, i] {
                ready.fetch_add (1);
                while (ready.load() < (int) products.size())
                {
                }
                products[i]->loadSettings();
            });

        ready.fetch_add (1);
        while (ready.load() < (int) products.size())
        {
        }
        products[0]->saveSettings();
        for (auto& loader : loaders)
            loader.join();

        // One child per parameter, never two.
        const juce::ScopedLock sl (getSharedData()->getSettingsLock());
        std::set<juce::String> seen;
        for (const auto& child : node)
            ASSERT_TRUE (seen.insert (child.getType().toString()).second) << "round " << round << ": " << child.getType().toString();
        for (auto* param : products[0]->params)
            EXPECT_TRUE (node.getChildWithName (param->getIdentifier()).isValid()) << param->getIdentifier();
    }
    pumpFor (50);
}
