// Replays inputs through a fuzz target without libFuzzer: every file under the folders (or the
// files) named on the command line, in name order. A crash or an assertion fails the test.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, std::size_t i_size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* io_argc, char*** io_argv);

int main(int i_argc, char** ip_argv)
{
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&i_argc, &ip_argv);
    }
    QStringList l_files;
    for (int l_index = 1; l_index < i_argc; ++l_index) {
        const QString l_path = QString::fromLocal8Bit(ip_argv[l_index]);
        if (QFileInfo(l_path).isDir()) {
            QDirIterator l_walk(l_path, QDir::Files, QDirIterator::Subdirectories);
            while (l_walk.hasNext()) {
                l_files << l_walk.next();
            }
        } else if (QFileInfo::exists(l_path)) {
            l_files << l_path;
        }
    }
    l_files.sort();
    for (const QString& l_path : l_files) {
        QFile l_file(l_path);
        if (!l_file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(l_path));
            return 1;
        }
        const QByteArray l_bytes = l_file.readAll();
        std::fprintf(stderr, "%s (%d bytes)\n", qPrintable(l_path), int(l_bytes.size()));
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(l_bytes.constData()),
            static_cast<std::size_t>(l_bytes.size()));
    }
    std::printf("%d inputs replayed\n", int(l_files.size()));
    return 0;
}
