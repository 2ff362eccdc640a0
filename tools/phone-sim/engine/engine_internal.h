// Handlers shared between the files of the phone's request engine.
#ifndef PHONE_SIM_ENGINE_INTERNAL_H
#define PHONE_SIM_ENGINE_INTERNAL_H

#include <cstdint>
#include <vector>

#include "engine/phone_engine.h"

namespace phonesim {

Answer FramedAnswer(std::vector<uint8_t> content);
uint32_t ReadLe32(const std::vector<uint8_t>& bytes, size_t at);
void PutLe32(uint32_t value, std::vector<uint8_t>* out);

// Streaming error answer: 0D, 32-bit code little-endian, text.
Answer StreamError(uint32_t code, const char* text);

// The loader's requests (engine_stream.cpp).
Answer HandleStreamRequest(const ReqInfo& req, const std::vector<uint8_t>& content,
                           PhoneState* state, const EngineSettings& settings);

}  // namespace phonesim

#endif  // PHONE_SIM_ENGINE_INTERNAL_H
