// winfile: a Windows test helper for what the Unix side cannot do to a file
// as Windows programs see it.
//
//   winfile hold FILE MILLISECONDS   opens FILE as a viewer would (without
//                                    delete sharing), prints "held", keeps
//                                    it open that long and closes it
//   winfile hide FILE                sets the hidden attribute
//   winfile attributes FILE          prints the attributes in hexadecimal
//   winfile link NAME TARGET         makes NAME a symbolic link to the file
//                                    TARGET (which need not exist) and checks
//                                    that NAME is one then; exits with 3 and
//                                    says what it saw where the system made
//                                    none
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
        return attributes != INVALID_FILE_ATTRIBUTES && SetFileAttributesA(argv[2], attributes | FILE_ATTRIBUTE_HIDDEN)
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
    if (argc >= 4 && std::strcmp(argv[1], "link") == 0) {
        // Without the right to make links, a system in developer mode
        // still makes them when asked so.
        constexpr DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        if (!CreateSymbolicLinkA(argv[2], argv[3], unprivileged) && !CreateSymbolicLinkA(argv[2], argv[3], 0)) {
            std::printf("CreateSymbolicLink fails (error %lu)\n", GetLastError());
            return 3;
        }
        HANDLE h = CreateFileA(argv[2], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            std::printf("CreateSymbolicLink succeeds, but nothing is there then (error %lu)\n", GetLastError());
            return 3;
        }
        FILE_ATTRIBUTE_TAG_INFO tag{};
        bool known = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0;
        CloseHandle(h);
        if (!known || (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
            tag.ReparseTag != IO_REPARSE_TAG_SYMLINK) {
            std::printf("CreateSymbolicLink succeeds, but what is there is no symbolic link (attributes %lx)\n",
                        static_cast<unsigned long>(tag.FileAttributes));
            return 3;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: winfile hold FILE MILLISECONDS | hide FILE | attributes FILE | link NAME TARGET\n");
    return 2;
}
