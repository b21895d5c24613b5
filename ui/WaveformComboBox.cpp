#include "ui/WaveformComboBox.h"

#include "dsp/WaveGenerator.h"
#include "dsp/WavetableManager.h"

WaveformComboBox::WaveformComboBox (const juce::String& name)
    : juce::ComboBox (name),
      manager (WavetableManager::getInstance())
{
    int id = 1;
    for (const auto* item : { "Sine", "Saw Down", "Saw Up", "Triangle", "Square", "Noise" })
        addItem (item, id++);

    manager->startWhenSafe();
    for (int shape = 0; shape < 6; ++shape)
        manager->requestAlgorithmic (shape);

    onChange = [this] { sendChangeMessage(); };
}

WaveformComboBox::~WaveformComboBox() = default;

void WaveformComboBox::setSelectedIndex (int index)
{
    setSelectedItemIndex (index, juce::sendNotificationSync);
}
