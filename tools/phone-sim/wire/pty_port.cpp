// The pseudo-terminal and its links: opened, published, kept raw, and
// closed as a pulled cable.
#include "wire/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace phonesim {
namespace {

// Opens a pty master, publishes the slave device as a symlink in each directory, keeps the slave
// raw and watches it for opens with inotify, then tears it all down on Unplug. Plug calls Unplug
// first and again on every failure, so a failed Plug leaves no descriptor open and removes links
// it had already made. Read and Write fail with ENODEV until Plug has succeeded. Unplug uses
// LinkPointsAt, a readlink comparison, to remove only links that still name this device and to
// leave alone any that have since been pointed elsewhere.
bool LinkPointsAt(const std::string& link, const std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  return length >= 0 && std::string(buffer, static_cast<size_t>(length)) == target;
}

bool Publish(const std::string& dir, int number, const std::string& device, std::string* link,
             std::string* error) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = dir + ": " + strerror(errno);
    return false;
  }
  *link = dir + "/com" + std::to_string(number);
  // Build the link beside its place and rename it over the old one, so a host
  // opening the port never finds the name missing.
  const std::string temp = *link + ".phone-sim." + std::to_string(getpid());
  // symlink fails if the name already exists, so a temp name this process left behind earlier is
  // removed first.
  unlink(temp.c_str());
  if (symlink(device.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link->c_str()) != 0) {
    *error = *link + ": " + strerror(errno);
    // If the rename failed, the temp link would otherwise stay beside the real one.
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

PtyPort::~PtyPort() { Unplug(); }

bool PtyPort::Plug(const std::vector<std::string>& dirs, int number, std::string* error) {
  Unplug();
  // The master is non-blocking, so Read returns -1 with EAGAIN when no bytes are pending.
  m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128];
  if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
      ptsname_r(m_master, name, sizeof(name)) != 0) {
    *error = std::string("pseudo-terminal: ") + strerror(errno);
    Unplug();
    return false;
  }
  m_device = name;
  MakeSlaveRaw();
  // Watched before the links exist, so no host can open the port unheard.
  m_openWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // If the watch cannot be added, the descriptor stays -1 and OpenWatchFd reports that no open
  // watch exists.
  if (m_openWatch >= 0 && inotify_add_watch(m_openWatch, name, IN_OPEN) < 0) {
    close(m_openWatch);
    m_openWatch = -1;
  }
  for (const std::string& dir : dirs) {
    std::string link;
    // One failing directory unplugs everything, including the links already published in earlier
    // directories.
    if (!Publish(dir, number, m_device, &link, error)) {
      Unplug();
      return false;
    }
    m_links.push_back(link);
  }
  return true;
}

void PtyPort::Unplug() {
  for (const std::string& link : m_links) {
    if (LinkPointsAt(link, m_device)) {
      unlink(link.c_str());
    }
  }
  m_links.clear();
  if (m_openWatch >= 0) {
    close(m_openWatch);
    m_openWatch = -1;
  }
  if (m_master >= 0) {
    close(m_master);
    m_master = -1;
  }
  m_device.clear();
}

void PtyPort::DrainOpenWatch() const {
  // The events are only a wake-up, so their contents are ignored. The non-blocking read repeats
  // until it returns nothing, which empties the queue.
  alignas(inotify_event) char events[4096];
  while (m_openWatch >= 0 && read(m_openWatch, events, sizeof(events)) > 0) {
  }
}

void PtyPort::MakeSlaveRaw() {
  termios tio{};
  // On a pty master the termios calls reach the slave's settings.
  if (m_master < 0 || tcgetattr(m_master, &tio) != 0) {
    return;
  }
  // Settings that are already raw are left untouched, and tcsetattr is skipped.
  if ((tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (tio.c_oflag & OPOST) == 0 &&
      (tio.c_iflag & (ICRNL | IXON | INLCR | ISTRIP)) == 0) {
    return;
  }
  cfmakeraw(&tio);
  // With VMIN 1 and VTIME 0, a read on the slave returns as soon as one byte arrives.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  tcsetattr(m_master, TCSANOW, &tio);
}

bool PtyPort::SlaveOpen() const {
  pollfd fd = {m_master, POLLIN, 0};
  // A poll with zero timeout never waits. If poll fails, the slave counts as not open.
  return m_master >= 0 && poll(&fd, 1, 0) >= 0 && (fd.revents & POLLHUP) == 0;
}

long PtyPort::Read(uint8_t* buffer, size_t count) {
  if (m_master < 0) {
    // ENODEV marks an unplugged port, distinct from the EIO that a master with no slave gives.
    errno = ENODEV;
    return -1;
  }
  return static_cast<long>(read(m_master, buffer, count));
}

long PtyPort::Write(const uint8_t* data, size_t count) {
  if (m_master < 0) {
    errno = ENODEV;
    return -1;
  }
  return static_cast<long>(write(m_master, data, count));
}

}  // namespace phonesim
