// Hostile mode: a phone whose line bends its answers. Every request is still
// carried out as usual; what goes back to the host is, by chance, mutated:
// bits flipped, bytes cut off or added, noise or stray flags around it, or a
// different frame altogether, often with a valid FCS (random code and
// fields, or the right code with random fields) so that it passes framing
// and reaches the host's answer tables. The same seed gives the same
// mutations for the same sequence of answers.
//
// Use: PhoneOptions::mutator = std::make_shared<HostileMutator>(settings).
#ifndef PHONE_SIM_HOSTILE_H
#define PHONE_SIM_HOSTILE_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace phonesim {

// Bends the bytes of an answer before they go on the line. Called by the
// serving loop with its lock held, once per answer (empty for none).
class AnswerMutator {
 public:
  virtual ~AnswerMutator() = default;
  virtual void Mutate(const std::string& request, std::vector<uint8_t>* bytes) = 0;
};

struct HostileSettings {
  uint32_t seed = 1;
  // Chance, in percent, that an answer is bent at all.
  unsigned percent = 20;
  // Answers left alone at the start (e.g. to let DIAG through).
  unsigned spareFirst = 0;
};

class HostileMutator : public AnswerMutator {
 public:
  explicit HostileMutator(HostileSettings settings);
  void Mutate(const std::string& request, std::vector<uint8_t>* bytes) override;

  unsigned Answers() const { return m_answers; }
  unsigned Mutated() const { return m_mutated; }
  // One line per mutation: answer number, request, what was done.
  const std::vector<std::string>& Journal() const { return m_journal; }

 private:
  uint32_t Next(uint32_t bound) { return static_cast<uint32_t>(m_rng() % bound); }
  std::vector<uint8_t> RandomBytes(size_t count);
  std::vector<uint8_t> RandomFrame(const std::vector<uint8_t>& original, int code);

  HostileSettings m_settings;
  std::mt19937 m_rng;
  unsigned m_answers = 0;
  unsigned m_mutated = 0;
  std::vector<std::string> m_journal;
};

}  // namespace phonesim

#endif  // PHONE_SIM_HOSTILE_H
