/*
 * One Session per process, kept in a static made on the first call.
 */
#include "app/session.h"

namespace shell {

Session& session()
{
    static Session s;
    return s;
}

} // namespace shell
