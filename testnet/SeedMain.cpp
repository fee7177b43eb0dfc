// varnhold-seed: writes the data file of a client that is already set up, for the local demo
// network and the end-to-end tests.
#include "DataFileSeed.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

const char* const Usage
    = "usage: varnhold-seed DATAFILE --user NAME [--password PW] [--port N]\n"
      "         [--download-folder DIR] [--upload-limit KIB] [--upnp yes|no]\n"
      "         [--autojoin ROOM]...\n"
      "         [--wish TEXT]...\n"
      "         [--share PATH]... [--share-userlist PATH]... [--share-groups PATH=G1,G2]...\n"
      "         [--list-user NAME[=G1,G2]]... [--download USER|FOLDER|FILE|SIZE]...\n";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication l_application(argc, argv);
    if (argc < 2 || argv[1][0] == '-') {
        std::fputs(Usage, stderr);
        return 2;
    }
    DataFileSeed l_seed;
    QString l_error;
    if (!l_seed.Parse(std::vector<std::string>(argv + 2, argv + argc), l_error)
        || !l_seed.Write(QString::fromLocal8Bit(argv[1]), l_error)) {
        std::fprintf(stderr, "varnhold-seed: %s\n%s", l_error.toLocal8Bit().constData(), Usage);
        return 1;
    }
    return 0;
}
