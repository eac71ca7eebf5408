/*
 * One process-wide AccountEvents, built on first call and shared afterwards.
 */
#include "admin/AccountEvents.h"

namespace torvel {

AccountEvents& AccountEvents::instance()
{
    static AccountEvents events;
    return events;
}

} // namespace torvel
