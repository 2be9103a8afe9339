#include "app/session.h"

namespace shell {

bool Session::isMaintainer() const
{
    bool ok = false;
    const int level = userLevel.trimmed().toInt(&ok);
    return ok && level == 9;
}

Session& session()
{
    static Session s;
    return s;
}

} // namespace shell
