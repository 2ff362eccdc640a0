// The phone's end of the cable: a pseudo-terminal master, published as
// DIR/comN -> /dev/pts/X in one or more folders (the $ODM_FLASH_PORT_DIR
// layout, which is also a Wine prefix's dosdevices folder).
//
// The master stays open while the host opens and closes the slave: with no
// slave open the master polls POLLHUP and reads fail with EIO, and whatever
// was in flight is lost, as on a real line. Unplug closes the master, so a
// host that still holds the old device sees it vanish; Plug opens a fresh pty
// behind the same links.
#ifndef PHONE_SIM_PTY_PORT_H
#define PHONE_SIM_PTY_PORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace phonesim {

class PtyPort {
 public:
  PtyPort() = default;
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;
  ~PtyPort();

  // Opens a new pty (non-blocking master, raw slave settings) and points
  // dir/com<number> at it for every dir. Replaces an old link of that name.
  bool Plug(const std::vector<std::string>& dirs, int number, std::string* error);
  // Closes the master and removes the links that still point at it.
  void Unplug();
  bool IsPlugged() const { return m_master >= 0; }

  int MasterFd() const { return m_master; }
  const std::string& DevicePath() const { return m_device; }
  std::vector<std::string> LinkPaths() const { return m_links; }

  // A host holds the slave open (the master does not report POLLHUP).
  bool SlaveOpen() const;

  // Readable when the slave has been opened since the last DrainOpenWatch:
  // the master only reports POLLHUP while no host holds the slave, so this is
  // how a waiting phone hears the host come without looking on a timer. -1
  // where the system cannot watch the device (the caller looks on a timer).
  int OpenWatchFd() const { return m_openWatch; }
  void DrainOpenWatch() const;

  // Raw mode on the slave, set from the master, when a fresh open left it
  // cooked (a reopened slave does not keep the last open's settings).
  void MakeSlaveRaw();

  // Non-blocking; -1 with errno set on failure (EIO while no slave is open).
  long Read(uint8_t* buffer, size_t count);
  // One write() call, so an answer reaches the host's buffer as one piece.
  long Write(const uint8_t* data, size_t count);

 private:
  int m_master = -1;
  int m_openWatch = -1;
  std::string m_device;
  std::vector<std::string> m_links;
};

}  // namespace phonesim

#endif  // PHONE_SIM_PTY_PORT_H
