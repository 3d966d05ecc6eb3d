// The waits of this program on another process (a Tesseract that recognises a
// page, a PDF worker that answers a request), counted while they last: a
// death of the program meanwhile came while nothing of the waiting file's
// own work ran here. A wait knows its file when the reading of that file
// called in to the work that waits (Owning). User-interface thread only.
#pragma once

#include <QtGlobal>
#include <functional>
#include <list>

namespace cartolan {

class ApartWait {
 public:
  // Told when a wait begins (true) and when it ends (false), with its file
  // (0: not known).
  using Listener = std::function<void(qint64 owner, bool waiting)>;

  // A wait for the file `owner` (0: not known) begins with the object and
  // ends with it.
  explicit ApartWait(qint64 owner = 0);
  ~ApartWait();
  ApartWait(const ApartWait&) = delete;
  ApartWait& operator=(const ApartWait&) = delete;

  // The waits going on now, and those of one file.
  static int count();
  static int countOf(qint64 owner);

  // The file whose reading calls in now (0: none). Work that may wait on
  // another process takes it as it begins, before its first suspension: once
  // suspended, whatever calls in next is another's.
  static qint64 currentOwner();

  // The calls made while it lives are the reading of file `owner`.
  class Owning {
   public:
    explicit Owning(qint64 owner);
    ~Owning();
    Owning(const Owning&) = delete;
    Owning& operator=(const Owning&) = delete;

   private:
    qint64 m_before;
  };

  // Keeps `listener` told while it lives. What the listener throws is ignored.
  class Listening {
   public:
    explicit Listening(Listener listener);
    ~Listening();
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

   private:
    std::list<Listener>::iterator m_at;
  };

 private:
  static void tell(qint64 owner, bool waiting);

  qint64 m_owner;
};

}  // namespace cartolan
