/*
 * Refuses carrier and mixed-envelope records alike by throwing std::runtime_error, leaving the
 * read position unmoved.
 */
#include "mix_records.h"

#include <stdexcept>

namespace ondulix {

EnvPtr read_mix_record(EnvType tag, const std::string& data, std::size_t& pos) {
  (void)data;
  (void)pos;
  // The tag only picks the message; a value other than MixExp is reported as EnvMix.
  throw std::runtime_error(tag == EnvType::MixExp
                               ? "Serialized MixExp records cannot be read by this build."
                               : "Serialized EnvMix records cannot be read by this build.");
}

}  // namespace ondulix
