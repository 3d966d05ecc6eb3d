// Child processes that must not outlive the application object, nor the
// program itself.
//
// A run that still waits for a child process when the program closes (its
// window went before the run could stop) is never resumed, so whatever would
// end the process (the waiting coroutine's frame, the PDF worker's channel)
// is never destroyed either, and the process would run on after the program
// has ended its own part. A program that is killed runs none of its own code,
// so its children are ended by the system instead (endWithProgram).
#pragma once

#include <QtGlobal>

#include <optional>

class QObject;
class QProcess;

namespace cartolan {

// Ends `process` when `owner` is destroyed, unless the process goes first:
// killed and waited for, with its signals first disconnected from every
// listener, so that nothing that waits for it resumes while the owner is being
// destroyed. A null owner arranges nothing. The program passes the application
// object.
void endWithOwner(QProcess& process, QObject* owner);

// Arranges, before `process` is started, that the system kills it when this
// program ends in any way, a kill included. On Linux the child asks for a
// parent-death signal. That signal follows the thread that started the child,
// not the process: the program starts its children from the user-interface
// thread, which lives as long as the program, and a process started from any
// other thread (which may end first and would take the child with it) is left
// without the signal. Such a child ignores the end signals of a session
// (SIGTERM, SIGHUP, SIGINT), which reach it together with the program: the
// program ends it as it closes. Elsewhere nothing is arranged.
// `memoryLimit`, when given, is the most the child may allocate (on Linux
// its data limit, set in the child before it runs, from any thread): a
// helper that would take more fails by itself instead of taking the
// computer's memory, and the program with it.
void endWithProgram(QProcess& process, std::optional<qint64> memoryLimit = std::nullopt);

// The pages recognised at once (one Tesseract each) and the memory each may
// take. Together they take at most a quarter of the computer's memory, and
// the PDF workers at most half of it (pdfWorkerMemoryLimitFor), so that the
// helpers at their limits still leave the program and the system room: a
// helper that needs more fails by itself, and no number of them at once can
// have the system end the program for memory. As many pages as there are
// cores, each with its share of that quarter, up to a PDF worker's limit;
// never less than a page of a scan needs (kRecognitionFloor): with little
// memory, fewer pages at once.
struct RecognitionShare {
  static constexpr qint64 kRecognitionFloor = qint64(512) << 20;
  int turns = 1;
  qint64 memoryLimit = kRecognitionFloor;
};
// For a computer of `cores` cores and `physicalBytes` of memory (unknown:
// taken as 8 GiB).
RecognitionShare recognitionShareFor(int cores, std::optional<qint64> physicalBytes);
// For this computer: the cores this process may use and its memory.
RecognitionShare recognitionShare();

}  // namespace cartolan
