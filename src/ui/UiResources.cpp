#include "ui/UiResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitImages()
{
    Q_INIT_RESOURCE(varnhold_images);
}

void InitUiResources()
{
    static bool l_done = false;
    if (!l_done) {
        l_done = true;
        InitImages();
    }
}
