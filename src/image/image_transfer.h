// Whole files to the phone: the loader download into RAM and the streaming
// write of one image section.
#ifndef ODM_IMAGE_IMAGE_TRANSFER_H
#define ODM_IMAGE_IMAGE_TRANSFER_H

class CImageFile;
class CSerialComm;
struct FlashRequest;

// Image kinds of WriteImageSection: section code + 4 for the main image's
// sections, the constants for the rest.
enum : int {
  IMAGE_KIND_PARTITION = 5,
  IMAGE_KIND_QCSBLHD = 6,
  IMAGE_KIND_QCSBL = 7,
  IMAGE_KIND_OEMSBLHD = 8,
  IMAGE_KIND_OEMSBL = 9,
  IMAGE_KIND_AMSSHD = 10,
  IMAGE_KIND_AMSS = 11,
  IMAGE_KIND_PARTITION_OVERRIDE = 13,
  IMAGE_KIND_LANGUAGE = 14,
  IMAGE_KIND_FLEX = 15,
  IMAGE_KIND_FLEX_FS = 16,
};

// 1 when every block was acknowledged and CMD_GO answered, else 0.
int DownloadLoader(CImageFile& file, CSerialComm* pComm);

// 0 failure, 1 done, 2 partition table differs (kind 5) or last block unanswered.
int WriteImageSection(CImageFile& file, CSerialComm* pComm, FlashRequest* pJob, int nKind);

#endif  // ODM_IMAGE_IMAGE_TRANSFER_H
