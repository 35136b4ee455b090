/*
 * Reads a NUL-terminated string of at most maxSize bytes from a debuggee through IProcessControl,
 * in pieces of up to 256 bytes that never cross a 4 KiB page.
 */
#include "Platform/Debug/ProcessControl.h"

#include "Platform/Runtime/Exception.h"

#include <algorithm>
#include <cerrno>

QByteArray ReadDebuggeeText(IProcessControl& control, uint64_t address, int maxSize) {
    constexpr uint64_t kPage = 4096;
    // Most texts (class names, messages, paths) end within the first piece.
    constexpr uint64_t kPiece = 256;
    QByteArray text;
    while (text.size() < maxSize) {
        const uint64_t at = address + static_cast<uint64_t>(text.size());
        // Wraparound past the top of the address space ends the text as it is.
        if (at < address)
            break; // the end of the address space
        // Stopping at the page boundary keeps an unmapped next page from failing a read whose text
        // ends before it; at 0x1FF0, toPage is 16.
        const uint64_t toPage = kPage - at % kPage;
        const int size = static_cast<int>(
            std::min({kPiece, toPage, static_cast<uint64_t>(maxSize - text.size())}));
        QByteArray piece;
        try {
            piece = control.ReadProcessMemory(at, size);
        } catch (const EOSError&) {
            piece.clear();
        }
        // A short or failed piece is retried byte by byte: a NUL before the unreadable byte ends
        // the text normally, otherwise an EOSError with EFAULT is raised.
        if (piece.size() != size) {
            // Byte by byte: the first byte that cannot be read raises.
            for (int i = 0; i < size; ++i) {
                const QByteArray byte = control.ReadProcessMemory(at + static_cast<uint64_t>(i), 1);
                if (byte.size() != 1)
                    throw EOSError(QStringLiteral("Érvénytelen memóriacím."), EFAULT);
                if (byte.at(0) == '\0')
                    return text;
                text += byte;
            }
            continue;
        }
        const qsizetype zero = piece.indexOf('\0');
        if (zero >= 0) {
            text += piece.left(zero);
            return text;
        }
        text += piece;
    }
    // Reaching maxSize without a NUL returns the text cut there, without an error.
    text.truncate(maxSize);
    return text;
}
