/*
 * Registers the compiled-in resources once, however often it is called.
 */
#include "data/Resources.h"

#include <QtCore/qglobal.h>
#include <QDir>

void torvelInitResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)done;
}
