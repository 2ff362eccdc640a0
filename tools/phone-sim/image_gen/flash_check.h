// What a host that flashed files of a generated image set must have left in
// the phone, compared with the phone's state: the loader in RAM with its
// start address, the partition table, both headers, and every image's bytes
// by address.
#ifndef PHONE_SIM_FLASH_CHECK_H
#define PHONE_SIM_FLASH_CHECK_H

#include <string>
#include <vector>

#include "engine/phone_state.h"
#include "image_gen/image_gen.h"

namespace phonesim {

struct FlashedFiles {
  std::string loader = "PELLAN_key2.vdh";  // as the host chose it by the model ID
  std::string mainImage = "key2.hex";      // key2_K1.hex after the "_K1" search
  bool language = true;                    // LANGUAGE written
  bool flex = true;                        // FLEX and FLEX_FS written
};

// One line per difference ("AMSS image: 3 bytes differ from 0x100040"); empty
// when the phone holds exactly what the files say.
std::vector<std::string> CheckFlashedState(const ImageSet& set, const FlashedFiles& files,
                                           const PhoneState& state);

}  // namespace phonesim

#endif  // PHONE_SIM_FLASH_CHECK_H
