// Registered as a test scheme's handler: appends each URL it is started with, one line each, to the file named
// first on its command line.
//   url_recorder <record file> <url>...

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        // One write per line, so that recorders started side by side never interleave their lines.
        const std::string line = std::string(argv[i]) + '\n';
        if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
            status = 1;
    }
    ::close(fd);
    return status;
}
