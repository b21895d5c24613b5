/*
 * Opens the link only when its full address, query included, starts with https.
 */
#include "online/PageLinkButton.h"

#include "engine/UrlLauncher.h"

void PageLinkButton::clicked()
{
    const auto address = getURL().toString (true);
    if (address.startsWithIgnoreCase ("https://"))
        UrlLauncher::open (address);
}
