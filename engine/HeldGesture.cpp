/*
 * Pairs each endGesture only with a beginGesture made here.
 */
#include "engine/HeldGesture.h"

void HeldGesture::begin (MidiParam& target)
{
    end();
    param = &target;
    // An open gesture belongs to whoever opened it.
    began = ! target.isInGesture();
    if (began)
        target.beginGesture();
}

void HeldGesture::end()
{
    if (auto* p = param.get(); p != nullptr && began)
        p->endGesture();
    param = nullptr;
    began = false;
}
