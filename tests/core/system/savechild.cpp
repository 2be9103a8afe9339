// A notepad save in a process of its own, for the tests that run it as another computer
// would: started afresh, it reads this computer's ids anew (where the test has put another
// boot's id in their place). Prints the name a private folder of this process gets, which
// carries its mark, on the first line, then the Korean text of a save that failed; exits
// with 0 when saved, 1 when refused.
//
//   savechild PATH TEXT
#include "core/system/filereplace.h"
#include "core/system/savefolders.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::printf("%s\n", platform::newSaveFolderName().c_str());
    std::fflush(stdout);
    const QString path = QString::fromLocal8Bit(argv[1]);
    try {
        platform::replaceFile(path, QByteArray(argv[2]));
    } catch (const platform::FileReplaceError& e) {
        std::printf("%s\n", platform::notSavedText(e, path).toUtf8().constData());
        return 1;
    }
    return 0;
}
