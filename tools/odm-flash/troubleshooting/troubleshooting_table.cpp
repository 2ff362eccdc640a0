// The troubleshooting table: one entry per message the library can leave in
// its message buffer, in the order a job can meet them. The manual's
// troubleshooting page is generated from it (`odm-flash explain
// --markdown`), and a test checks both that the page matches and that
// every message text in the library's sources has an entry here.
#include "troubleshooting/troubleshooting.h"

namespace odmtool {
namespace {

// State of the phone after a failure, by how far the job had come.
#define ODM_UNTOUCHED "Nothing was sent that changes the phone; it still runs its own software."
// Each state macro is a bare string literal, so adjacent-literal concatenation joins it at compile
// time to the text before it, and the result still fits the const char* fields of TroubleEntry.
// The text before it must end in ". " for the sentences to read as one. This one follows the
// phone's state in the entries from the CMD_NOP check up to the security mode and the main image
// open, the point before the erase.
#define ODM_IN_DOWNLOAD_MODE                                                       \
  "The phone was switched to download mode; nothing is written to its flash yet. " \
  "It stays in download mode until its battery is taken out."
// Follows the state in every entry from the NAND erase up to the FLEX_FS write, once the phone's
// flash may already be changed. The EFS format, reset and refurbish-count entries describe the
// phone's condition in their own words instead, because by then every image is written.
#define ODM_PARTLY_WRITTEN                                                          \
  "The phone's flash is partly written: it will not start until a flash succeeds. " \
  "Keep it connected."
// Ends with a period and no trailing space, so text joined after it must start with a space. The
// CMD_PREQ entry shows this with " Use a USB port…". Entries that put it last must end their own
// text in ". ".
#define ODM_RESTART_AND_FLASH \
  "Take the battery out and put it back, reconnect the phone and flash again."
// Serves as the whole next-step text for failures that leave the flash partly written and that a
// retry can clear: an unacknowledged block, a refused open or a lost CLOSE. The three-failures
// rule is how the technician tells a bad line from faulty flash.
#define ODM_FLASH_AGAIN_NOW                                                                  \
  "Flash again at once: take the battery out and put it back, reconnect, run the same "      \
  "command. Use a USB port on the computer itself (no hub) and keep the cable still. If it " \
  "fails at the same place three times, the phone's flash is likely faulty: send it to repair."
// Serves as the next step for the "Search … Data Failed" entries and the partition table search.
// There the main image itself lacks a section, so flashing again with the same file would stop at
// the same place. `odm-flash inspect` is pointed to because it finds the damage without touching
// the phone.
#define ODM_BROKEN_FILE                                                                       \
  "Run `odm-flash inspect` on the set: it names the file, line and section. Get a good copy " \
  "of the release, then flash again (odm-flash refuses a damaged set before it starts)."

// FindTrouble walks this vector front to back, first with exact case and then ignoring case, and
// returns the first entry that matches. Order therefore decides overlaps. "PROGRAMMING AMSS
// FAILED" fails both entries in the exact pass; in the case-free pass "Programming AMSS Failed"
// comes first, so it wins over "Programming amss Failed". A digit run after a non-word character
// matches any integer, even with a leading '-'. So "[12_an error occurred during the CMD_NOP
// processing of the request]" finds the CMD_NOP entry, and only the request name tells the two
// "[11_" entries apart.
const std::vector<TroubleEntry> kTable = {
    {"[an internal error stopped the job]",
     "The library stopped the job on an error of its own (memory could not be had, or an "
     "unexpected failure inside the job), wherever the job was. If it was writing, the phone's "
     "flash may be incomplete.",
     "The PC ran out of memory; a fault in the library.",
     "Close other programs and run the same command again; if the phone no longer starts, flash "
     "it again from the beginning. Keep the log file and report the failure with it."},
    // Port and start.
    {"[{port} port is not valid]",
     "The library could not open the COM port: at the start (stage Starting), after the switch "
     "to download mode (stage Download mode) or before the refurbish-count steps (stage "
     "Restarting phone).",
     "Wrong port number; the phone is not connected or its USB driver is missing; another "
     "program holds the port (a second odm-flash, a terminal program, a modem manager); no "
     "permission to the device (Linux: not in the dialout group); after the switch to download "
     "mode the phone came back on another port, or not at all.",
     "Run the same command again: before it starts, odm-flash tells a missing port from one "
     "that another program holds (and names it) or that you may not open. Check the port in "
     "the Device Manager (Windows) or with `ls -l /dev/ttyUSB* /dev/ttyACM*` (Linux). If the "
     "job had reached Download mode, the phone waits in download mode. " ODM_RESTART_AND_FLASH},
    {"[{port} GetComport]",
     "Not an end: the library opened the port and is talking to the phone's normal software.",
     "None; a job that is still running shows it.", "Wait for the job's end message."},
    {"Version hex read failed!",
     "The phone did not answer the version read at the start of the job. " ODM_UNTOUCHED,
     "The phone is off, still starting, or not in its normal software (for example left in "
     "download mode by an earlier failed job); the port belongs to another device; a bad cable "
     "or hub; the phone's USB mode is not the diagnostic port.",
     "Start the phone normally (if an earlier job failed, take the battery out and put it back "
     "first), check the cable and the port number, and flash again."},
    {"[{path}_an error occurred during the fopen processing of the request]",
     "The main image file did not open when the job read its key marker. " ODM_UNTOUCHED,
     "The file was moved, renamed or deleted after the job started; a network or USB drive "
     "went away; no read permission.",
     "Check that the path in the message exists and can be read, then flash again."},
    {"New hex is old format1!",
     "The main image does not start with a key marker ('#' KEY1 or '*' KEY2). " ODM_UNTOUCHED,
     "An image of an old format, or the wrong file given as the main image (a LANGUAGE, FLEX "
     "or loader file).",
     "Give the release's main image as --image; `odm-flash inspect --image FILE` shows the key "
     "marker."},
    {"[58_an error occurred during the DIAG_DLOAD_F processing of the request]",
     "The phone did not accept the switch to download mode. " ODM_UNTOUCHED,
     "A noisy or loose connection; the phone's software refuses downloads (another model, a "
     "locked phone).",
     "Restart the phone, check the cable and flash again. If it repeats, check that the phone "
     "is an HX519."},
    // Boot downloader.
    {"[6_an error occurred during the CMD_NOP processing of the request]",
     "After the 50-second restart into download mode the phone's boot downloader did not "
     "answer its first check. " ODM_IN_DOWNLOAD_MODE,
     "The phone came back on another port number (Windows gives the download mode its own COM "
     "port when its driver differs); the download-mode USB driver is missing; the phone needed "
     "longer than 50 seconds or restarted into its normal software.",
     "Look in the Device Manager (Windows) or `dmesg` (Linux) for the port the phone has now "
     "and install its driver if it has none. " ODM_RESTART_AND_FLASH},
    {"[7_an error occurred during the CMD_PREQ processing of the request]",
     "The boot downloader answered its first check but not the parameter "
     "request. " ODM_IN_DOWNLOAD_MODE,
     "An unstable link (hub, long or worn cable); a phone of another chipset.",
     ODM_RESTART_AND_FLASH " Use a USB port on the computer itself."},
    {"[32_an error occurred during the CMD_BATCHECK processing of the request]",
     "The phone refused the battery check. " ODM_IN_DOWNLOAD_MODE,
     "The battery is too low to flash safely, missing, or badly seated (a phone on a bench "
     "supply without a battery).",
     "Charge the battery or put in a charged one, then take it out and put it back, and flash "
     "again."},
    {"[34_an error occurred during the CMD_READ_QFUSE_MODEL_ID_REQ processing of the request]",
     "The phone did not tell its hardware key (model ID). " ODM_IN_DOWNLOAD_MODE,
     "A phone of another model or with an older boot downloader; a line error.",
     "Check that the phone is an HX519. " ODM_RESTART_AND_FLASH},
    {"Try to find Key1 image...",
     "Not an end: KEY1 hardware and a KEY2 image, so the library looks for the KEY1 image "
     "beside it (the same name with _K1 before the extension).",
     "None.", "Wait for the job's end message."},
    {"Got Key1 image...",
     "Not an end: the KEY1 image beside the main image (name_K1.ext) is flashed instead.", "None.",
     "Wait for the job's end message."},
    {"No Key1 image...",
     "KEY1 hardware and a KEY2 image, and no usable KEY1 image beside it; the job ends with "
     "\"Your HW KEY is KEY1. But image is KEY2\". " ODM_IN_DOWNLOAD_MODE,
     "The _K1 image is missing, not named exactly like the main image with _K1 before the "
     "extension, or does not start with '#'.",
     "Put the release's KEY1 image beside the main image as NAME_K1.EXT (`odm-flash inspect` "
     "shows the _K1 sibling it finds), or give the KEY1 image as --image. " ODM_RESTART_AND_FLASH},
    {"Your HW KEY is KEY2. But image is KEY1",
     "The phone has KEY2 hardware and the main image is a KEY1 image ('#'). " ODM_IN_DOWNLOAD_MODE,
     "The wrong image of the release for this phone.",
     "Give the release's KEY2 image ('*') as --image. " ODM_RESTART_AND_FLASH},
    {"Your HW KEY is KEY1. But image is KEY2",
     "The phone has KEY1 hardware, the main image is a KEY2 image ('*'), and no KEY1 image "
     "lies beside it. " ODM_IN_DOWNLOAD_MODE,
     "The _K1 image is missing or is not a KEY1 image.",
     "Put the release's KEY1 image beside the main image as NAME_K1.EXT, or give it as "
     "--image. " ODM_RESTART_AND_FLASH},
    {"PELLAN.vdh Open Failed",
     "The loader file for the phone's key did not open (the text names PELLAN.vdh also when "
     "PELLAN_key2.vdh, the KEY2 loader, was missing). " ODM_IN_DOWNLOAD_MODE,
     "--loader-dir is wrong or lacks the loader for this phone's key; on Linux the name's "
     "case differs.",
     "Check that the loader folder holds PELLAN.vdh and PELLAN_key2.vdh (`odm-flash inspect "
     "--loader-dir DIR` checks them). " ODM_RESTART_AND_FLASH},
    {"Flash program module was not transffered",
     "The loader download into the phone's RAM failed (a block or the start command was not "
     "acknowledged). " ODM_IN_DOWNLOAD_MODE,
     "A damaged loader file or one for another model; an unstable link; the phone lost power.",
     "Check the loaders with `odm-flash inspect --loader-dir DIR`. " ODM_RESTART_AND_FLASH},
    // Loader and main image.
    {"[1_an error occurred during the HELLO processing of the request]",
     "The loader was sent but did not greet: it did not start, or speaks another "
     "protocol. " ODM_IN_DOWNLOAD_MODE,
     "A loader for other hardware or of another release; the phone restarted after the "
     "loader's start.",
     "Use the loaders of the same release as the image. " ODM_RESTART_AND_FLASH},
    {"[23_an error occurred during the SECURITY_MODE processing of the request]",
     "The loader refused the security mode. " ODM_IN_DOWNLOAD_MODE,
     "A loader of another release; a phone whose security settings need another loader.",
     "Use the loaders of the same release as the image. " ODM_RESTART_AND_FLASH},
    {"AMSS file Open Failed",
     "The main image (or its _K1 sibling) did not open when the writing "
     "began. " ODM_IN_DOWNLOAD_MODE,
     "The file was moved or deleted, or its drive went away, while the job ran.",
     "Restore the file. " ODM_RESTART_AND_FLASH},
    {"Search Patrion Data Failed",
     "The main image has no partition table section (;01). " ODM_IN_DOWNLOAD_MODE,
     "A truncated or damaged main image, or the wrong file.", ODM_BROKEN_FILE},
    {"Erase NAND Failed",
     "The phone's partition table differed from the image's, and the erase of blocks 189 to "
     "4095 stopped at a block the phone did not confirm. " ODM_PARTLY_WRITTEN,
     "An unstable link during the long erase (stage Erasing partitions); the phone lost power; "
     "flash blocks the phone cannot erase.",
     ODM_FLASH_AGAIN_NOW},
    {"Programming AMSS Failed",
     "After the erase the main image could not be opened again. " ODM_PARTLY_WRITTEN,
     "The image file disappeared during the erase (a removable or network drive).",
     "Restore the file and flash again at once."},
    {"Programming MI Partition Table Failed",
     "The phone refused the partition table. " ODM_PARTLY_WRITTEN,
     "A damaged partition table section or one for another flash size; a line error; a flash "
     "fault.",
     "Check the set with `odm-flash inspect`. " ODM_FLASH_AGAIN_NOW},
    {"[2_an error occurred during the QCSBL_HD_IMG processing of the request]",
     "The loader refused to open the QCSBL header image. " ODM_PARTLY_WRITTEN,
     "Loaders and image of different releases; a line error.",
     "Use loaders and image of one release. " ODM_FLASH_AGAIN_NOW},
    {"Search QCSBLHD Data Failed",
     "The main image ends after the partition table: no QCSBL header section "
     "(;02). " ODM_PARTLY_WRITTEN,
     "A truncated or damaged main image.", ODM_BROKEN_FILE},
    {"Programming QCSBLHD Failed",
     "Writing the QCSBL header or the QCSBL image failed (the library reports both with this "
     "text). " ODM_PARTLY_WRITTEN,
     "A block not acknowledged: a line error or a flash fault; a damaged section.",
     ODM_FLASH_AGAIN_NOW},
    {"[21_an error occurred during the CLOSE processing of the request]",
     "The loader did not confirm the end of an image (the QCSBL header, QCSBL, OEMSBL, AMSS, "
     "LANGUAGE, FLEX or FLEX_FS image, or the EFS format); the log's last PROGRAM line names "
     "the image. " ODM_PARTLY_WRITTEN,
     "The image's last block or the answer was lost on the line; the cable moved; a flash "
     "write error in the phone.",
     ODM_FLASH_AGAIN_NOW},
    {"[3_an error occurred during the QCSBL_IMG processing of the request]",
     "The loader refused to open the QCSBL image after its header. " ODM_PARTLY_WRITTEN,
     "A QCSBL header the loader did not accept; a line error.", ODM_FLASH_AGAIN_NOW},
    {"Search QCSBL Data Failed",
     "The main image ends after the QCSBL header: no QCSBL section (;03). " ODM_PARTLY_WRITTEN,
     "A truncated or damaged main image.", ODM_BROKEN_FILE},
    {"Search OEMSBLHD Data Failed",
     "The main image ends after the QCSBL: no OEMSBL header section (;04). " ODM_PARTLY_WRITTEN,
     "A truncated or damaged main image.", ODM_BROKEN_FILE},
    {"Programming OEMSBLHD Failed",
     "The loader refused the OEMSBL header (it opens the OEMSBL image). " ODM_PARTLY_WRITTEN,
     "A header of another release or a damaged one; a line error.", ODM_FLASH_AGAIN_NOW},
    {"Search OEMSBL Data Failed",
     "The main image ends after the OEMSBL header: no OEMSBL section (;05). " ODM_PARTLY_WRITTEN,
     "A truncated or damaged main image.", ODM_BROKEN_FILE},
    {"Programming OEMSBL Failed", "Writing the OEMSBL image failed. " ODM_PARTLY_WRITTEN,
     "A block not acknowledged: a line error or a flash fault.", ODM_FLASH_AGAIN_NOW},
    {"Search AMSSHD Data Failed",
     "The main image ends after the OEMSBL: no AMSS header section (;06). " ODM_PARTLY_WRITTEN,
     "A truncated or damaged main image.", ODM_BROKEN_FILE},
    {"Programming AMSS_HD Failed",
     "The loader refused the AMSS header (it opens the AMSS image). " ODM_PARTLY_WRITTEN,
     "A header of another release or a damaged one; a line error.", ODM_FLASH_AGAIN_NOW},
    {"Search AMSS Data Failed",
     "The main image ends after the AMSS header: no AMSS section (;07). " ODM_PARTLY_WRITTEN,
     "A truncated or damaged main image.", ODM_BROKEN_FILE},
    {"Programming amss Failed",
     "Writing the AMSS image, the longest part of the job (stage Writing AMSS), "
     "failed. " ODM_PARTLY_WRITTEN,
     "The link dropped during the long transfer: a hub, a loose cable, the computer's USB "
     "power saving; a flash fault.",
     "Turn off USB power saving (Windows: USB selective suspend) and sleep. " ODM_FLASH_AGAIN_NOW},
    // Optional images.
    {"Lang file open failed!",
     "The LANGUAGE file did not open; the main images are written. " ODM_PARTLY_WRITTEN,
     "The file was moved or deleted, or its drive went away, while the job ran.",
     "Restore the file and flash again at once."},
    {"[10_an error occurred during the OPEN_MODE_LANGUAGE_IMG processing of the request]",
     "The loader refused to open the LANGUAGE image. " ODM_PARTLY_WRITTEN,
     "A line error; a loader of another release.", ODM_FLASH_AGAIN_NOW},
    {"Language writing failed", "Writing the LANGUAGE image failed. " ODM_PARTLY_WRITTEN,
     "A block not acknowledged: a line error or a flash fault; a LANGUAGE file too large "
     "for the phone.",
     ODM_FLASH_AGAIN_NOW},
    {"FLEX file Open Failed",
     "The FLEX file did not open; the main images (and LANGUAGE) are written. " ODM_PARTLY_WRITTEN,
     "The file was moved or deleted, or its drive went away, while the job ran.",
     "Restore the file and flash again at once."},
    {"[11_an error occurred during the OPEN_MODE_FLEX_IMG processing of the request]",
     "The loader refused to open the FLEX image. " ODM_PARTLY_WRITTEN,
     "A line error; a loader of another release.", ODM_FLASH_AGAIN_NOW},
    {"Programming FLEX Failed", "Writing the FLEX image failed. " ODM_PARTLY_WRITTEN,
     "A block not acknowledged: a line error or a flash fault.", ODM_FLASH_AGAIN_NOW},
    {"[13_an error occurred during the OPEN_MODE_FLEX_FS_IMG processing of the request]",
     "The loader refused to open the FLEX_FS image (the ;08 section of the FLEX "
     "file). " ODM_PARTLY_WRITTEN,
     "A line error; a loader of another release.", ODM_FLASH_AGAIN_NOW},
    {"Programming FLEX_FS Failed", "Writing the FLEX_FS image failed. " ODM_PARTLY_WRITTEN,
     "A block not acknowledged: a line error or a flash fault.", ODM_FLASH_AGAIN_NOW},
    // Completion.
    {"[14_an error occurred during the OPEN_MODE_CEFS_APP_IMG processing of the request]",
     "Every image is written, but the loader refused the EFS format (stage Restarting phone). "
     "The phone may start with old settings and data, or not at all.",
     "A line error; a loader of another release.", ODM_FLASH_AGAIN_NOW},
    {"[11_an error occurred during the RESET processing of the request]",
     "Every image is written and the EFS formatted, but the phone did not confirm the reset; "
     "it may still be in the loader.",
     "The answer was lost on the line, or the phone restarted before it answered.",
     "Take the battery out and put it back, and start the phone. If it starts, the software "
     "is in; if the job was to increase the refurbish count, run `odm-flash flash --mode "
     "refurbish --port N` once it runs. If it does not start, flash again."},
    {"[41_an error occurred during the DIAG_CONTROL_F processing of the request]",
     "The refurbish-count step failed: the phone did not accept DIAG_CONTROL_F. In a flashing "
     "job the phone is already flashed; only its count is not increased.",
     "The phone had not finished starting its new software within the 80-second wait, came "
     "back on another port, or its diagnostic port driver is missing.",
     "Do not flash again. Once the phone has started normally, run `odm-flash flash --mode "
     "refurbish --port N` to increase the count only."},
    {"[171_an error occurred during the DIAG_ZAN_CMD_F processing of the request]",
     "The refurbish-count step failed: the phone did not accept the count command. In a "
     "flashing job the phone is already flashed; only its count is not increased.",
     "A line error; the phone's software does not support the count command.",
     "Do not flash again. Once the phone has started normally, run `odm-flash flash --mode "
     "refurbish --port N` to increase the count only."},
    // Ends that are not failures, and the library's own trouble.
    {"SW update was completed successfully !!!",
     "The job succeeded: the phone is flashed (and its refurbish count kept or increased).",
     "None.", "Disconnect the phone and let it finish starting."},
    {"Refurbish was completed successfully !!!",
     "The refurbish-only job succeeded: the phone's refurbish count is increased.", "None.",
     "Disconnect the phone."},
    {"An error occurred while trying to get DLL module name",
     "The library could not read its own version resource at the start of a job, so it wrote "
     "no log for it.",
     "A damaged or altered library file.",
     "Reinstall the library from the release; check the file with `odm-flash --version`."},
};

}  // namespace

// Returns the same namespace-scope vector on every call. The entry pointers that FindTrouble hands
// out therefore point into kTable and stay usable for the program's life, and all their strings
// are literals. TroubleshootingMarkdown writes the entries in this order, so moving an entry here
// moves it on the generated page, and the page must then be made again.
const std::vector<TroubleEntry>& TroubleTable() { return kTable; }

}  // namespace odmtool
