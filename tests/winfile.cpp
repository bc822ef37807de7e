// winfile: a Windows test helper for what the Unix side cannot do to a file
// as Windows programs see it.
//
//   winfile hold FILE MILLISECONDS   opens FILE as a viewer would (without
//                                    delete sharing), prints "held", keeps
//                                    it open that long and closes it
//   winfile hide FILE                sets the hidden attribute
//   winfile attributes FILE          prints the attributes in hexadecimal
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], "hold") == 0) {
        HANDLE h = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "winfile: cannot open %s (error %lu)\n", argv[2], GetLastError());
            return 2;
        }
        std::printf("held\n");
        std::fflush(stdout);
        Sleep(static_cast<DWORD>(std::atol(argv[3])));
        CloseHandle(h);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "hide") == 0) {
        DWORD attributes = GetFileAttributesA(argv[2]);
        return attributes != INVALID_FILE_ATTRIBUTES &&
                       SetFileAttributesA(argv[2], attributes | FILE_ATTRIBUTE_HIDDEN)
                   ? 0
                   : 2;
    }
    if (argc >= 3 && std::strcmp(argv[1], "attributes") == 0) {
        DWORD attributes = GetFileAttributesA(argv[2]);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return 2;
        std::printf("%lx\n", static_cast<unsigned long>(attributes));
        return 0;
    }
    std::fprintf(stderr, "usage: winfile hold FILE MILLISECONDS | hide FILE | attributes FILE\n");
    return 2;
}
