#include "app/session.h"

#include "core/biblio/userlevel.h"

namespace shell {

bool Session::isMaintainer() const { return biblio::isMaintainerLevel(userLevel); }

Session& session()
{
    static Session s;
    return s;
}

} // namespace shell
