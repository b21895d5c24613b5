#!/bin/sh
# Builds the outside host (TSAN=1 for ThreadSanitizer).
S=/usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK
cd "$(dirname "$0")"
EXTRA=""; [ -n "$TSAN" ] && EXTRA="-fsanitize=thread"
g++ -std=c++17 -g -O1 $EXTRA -I$S loophost.cpp $S/pluginterfaces/base/funknown.cpp -o loophost -ldl -lpthread -lX11
