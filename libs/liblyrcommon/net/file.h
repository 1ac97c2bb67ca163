// A file opened by path, as a descriptor of the poll loop.
#ifndef LYR_NET_FILE_H
#define LYR_NET_FILE_H

#include <boost/shared_ptr.hpp>

#include "net/fd_io.h"

namespace Net {

class File : public Fd_IO {
public:
    // Mode bits of open.
    enum Mode { READ = 2, WRITE = 4, CREATE = 8, TRUNCATE = 16 };

    File() {}
    File(const HandlerPtr& handler, int fd, bool blocking) : Fd_IO(handler, -1, -1, fd, blocking) {}

    // Read and write together give O_RDWR, write alone O_WRONLY, else O_RDONLY.
    virtual int open(const char* path, int mode, int permissions);
};

typedef boost::shared_ptr<File> FilePtr;

}  // namespace Net

#endif
