#pragma once

#include "dsp/QuenvarProcessor.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "editor/ModRow.h"
#include "engine/MySharedData.h"
#include "engine/ParameterValueObject.h"
#include "tests/common/UiTestSupport.h"

#include <JuceHeader.h>

#include <functional>
#include <memory>

namespace quenvar::test
{
/** The product as a host holds it, its editor on the desktop with the modulation row shown, and
    its first modulator turned into a kind and selected, so that the row shows that kind's editor
    in its open container (the editor area of a 150-pixel row). Message thread; the caller pumps
    the message loop (`open` says when the editor stands). */
class ProductModEditor
{
public:
    explicit ProductModEditor (int modType)
    {
        product = std::make_unique<QuenvarProcessor>();
        product->setAsMasterProcessor (true);
        product->registerParameters();
        product->setModType (0, modType);

        editor.reset (dynamic_cast<AP_Editor*> (product->createEditor()));
        window = std::make_unique<uitest::TestWindow> (*editor, 20, 20);
        editor->getLayout().getAutomationToolsButton().triggerClick();
        getSharedData()->setSelectedMod (getMod());
    }

    ~ProductModEditor()
    {
        getSharedData()->setSelectedMod (nullptr);
        window.reset();
        editor.reset();
        product.reset();
    }

    /** The first modulator of the product. */
    [[nodiscard]] AutoMod* getMod() const { return product->getMods()[0].get(); }

    /** The row of the editor. */
    [[nodiscard]] ModRow* getRow() const { return dynamic_cast<ModRow*> (&editor->getLayout().getModRow()); }

    /** The container of the first modulator, or null before the row built it. */
    [[nodiscard]] ModRow::ModContainer* getContainer() const
    {
        auto* row = getRow();
        return row != nullptr && row->getNumContainers() > 0 ? row->getContainer (0) : nullptr;
    }

    /** The container's editor as the kind's editor class, or null. */
    template <typename UI>
    [[nodiscard]] UI* getEditorAs() const
    {
        auto* container = getContainer();
        return container != nullptr ? dynamic_cast<UI*> (container->getEditor()) : nullptr;
    }

    /** True once the kind's editor shows at its full size in the open container. */
    template <typename UI>
    [[nodiscard]] bool isOpen() const
    {
        auto* ui = getEditorAs<UI>();
        return ui != nullptr && ui->isShowing() && ui->getWidth() == editorWidth && ui->getHeight() == editorHeight;
    }

    /** The size of the editor area of an open container in the 150-pixel row. */
    static constexpr int editorWidth = 242, editorHeight = 126;

    std::unique_ptr<QuenvarProcessor> product;
    std::unique_ptr<AP_Editor> editor;
    std::unique_ptr<uitest::TestWindow> window;
};

/** The gestures of a parameter from the moment it is made: how many began, and whether one is
    open now (read from the parameter's value object). */
class GestureWatch
{
public:
    explicit GestureWatch (MidiParam& p) : param (p), start (count()) {}

    [[nodiscard]] int begun() const { return count() - start; }
    [[nodiscard]] bool isOpen() const { return param.getValueObject()->isGestureActive(); }

private:
    [[nodiscard]] int count() const { return param.getValueObject()->gestureCount.load(); }

    MidiParam& param;
    const int start;
};
} // namespace quenvar::test
