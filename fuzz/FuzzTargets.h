#pragma once

// The entry points through which untrusted bytes reach each reader. The
// libFuzzer harnesses call them with generated inputs, the replay test with
// the kept inputs of tests/Data/fuzz/<reader>/. Each returns normally when
// the reader accepted the input or refused it with its own error; anything
// else (a crash, a sanitizer report, a foreign exception) is a fault.

#include <QByteArray>
#include <QString>

#include <functional>

namespace FuzzTargets {

// Environments.xml, Sessions.xml and the package catalogue, read through the
// XML object reader.
void RepositoryXml(const QByteArray& data);
// A ticket file (TTicket).
void Ticket(const QByteArray& data);
// A sequence of credential-pipe messages, each a 16-bit little-endian length
// and that many bytes, fed to the framing and the collector.
void PipeMessages(const QByteArray& data);
// A GNU ld map file, then lookups of a few addresses.
void MapFile(const QByteArray& data);
// The debuggee's memory image (loaded at DebugMemoryBase) read for the class
// name and message of a thrown language exception; the first 16 bytes are
// the object's and its type information's addresses.
inline constexpr quint64 DebugMemoryBase = 0x10000;
void DebugMemory(const QByteArray& data);
// The application server's replies: percent-encoded JSON header arrays, the
// Basic authorization header and the client list.
void RemoteReply(const QByteArray& data);
// The gateway's answer to the session-identity request.
void SessionIdentity(const QByteArray& data);
// An SQL text prepared for the database.
void PrepareSql(const QByteArray& data);
// The machine settings file "Tarvolin.xml", then every folder resolved
// with its overrides.
void Settings(const QByteArray& data);
// A starter's command line (UTF-8), split into arguments and passed through
// the self-updater's start-up gate with a recording hand-over system; a file
// name put on a hand-over command line must come back unchanged.
void SelfUpdateCommandLine(const QByteArray& data);

struct TReader {
    const char* Name; // also the folder of its kept inputs
    std::function<void(const QByteArray&)> Run;
};
// Every reader above by name ("repository", "ticket", "pipe", "mapfile",
// "debugmemory", "reply", "sessionid", "preparesql", "settings",
// "selfupdate").
const TReader* Readers(int& count);

} // namespace FuzzTargets
