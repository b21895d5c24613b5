#pragma once

/** The look-and-feel's own colour identifiers. Every own component paints with these, read
    through findColour; StyleSheet::setSeedColour fills most of them from one seed colour, a few
    hold fixed signal colours. Identifiers 10003, 10004, 10011 to 10016, 10018, 10019 and 10022
    are not used. Written StyleColourIds::textColourId, so they never clash with the framework's
    widget-local identifiers of the same names. */
namespace StyleColourIds
{
enum Ids : int
{
    backgroundColourId = 10000,      ///< main background
    panelColourId = 10001,           ///< raised surfaces
    strongColourId = 10002,          ///< strongest tone against the background
    accentColourId = 10005,          ///< graph traces, selection marks
    textColourId = 10006,            ///< text and line icons
    highlightedTextColourId = 10007, ///< highlighted text
    textAccentMix25ColourId = 10008, ///< text a quarter of the way to the accent
    textAccentMix50ColourId = 10009, ///< text half way to the accent
    textAccentMix75ColourId = 10010, ///< text three quarters of the way to the accent
    panelShadeColourId = 10017,      ///< dark variant of the panel colour
    outlineColourId = 10020,         ///< outlines, frames, meters; modulators derive their colour from it
    seedColourId = 10021,            ///< the seed colour itself
    linkColourId = 10023,            ///< hyperlink text
    redColourId = 10024,             ///< fixed red
    greenColourId = 10025,           ///< fixed green
    blueColourId = 10026,            ///< fixed blue
    greyColourId = 10027,            ///< fixed grey
    yellowColourId = 10028,          ///< fixed yellow (input strip, Mute)
    lightBlueColourId = 10029,       ///< fixed light blue (output strip, Solo)
    orangeRedColourId = 10030,       ///< fixed orange-red
    accentWashColourId = 10031,      ///< translucent wash over highlighted areas
    paleAccentColourId = 10032,      ///< pale tint
    whiteColourId = 10033,           ///< fixed white
    deepColourId = 10034             ///< deepest shade: graph fills, shadows
};
} // namespace StyleColourIds
