// The waits of this program on another process (a Tesseract that recognises a
// page, a PDF worker that answers a request), counted while they last: a
// death of the program meanwhile came while nothing of the waiting file's
// own work ran here. User-interface thread only.
#pragma once

#include <functional>
#include <list>

namespace cartolan {

class ApartWait {
 public:
  // Told when the first wait begins (true) and when the last one ends (false).
  using Listener = std::function<void(bool waiting)>;

  // A wait begins with the object and ends with it.
  ApartWait();
  ~ApartWait();
  ApartWait(const ApartWait&) = delete;
  ApartWait& operator=(const ApartWait&) = delete;

  // The waits going on now.
  static int count();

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
  static void tell(bool waiting);
};

}  // namespace cartolan
