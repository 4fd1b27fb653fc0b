#include "support/temp_names.h"

#include <atomic>

#include "platform/platform.h"

namespace {

// Shared by every thread of the process; each update is applied whole by compare-exchange,
// so concurrent stirs never lose one another's bytes.
constinit std::atomic<std::uint32_t> entropyPool{0xFFFFFFFFu};
constinit std::atomic<std::uint32_t> clockCounter{0};

constexpr std::size_t kClockRecordSize = 21;

void PutLittleEndian(std::uint8_t* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace

std::uint32_t Crc32Update(std::uint32_t register_, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    register_ ^= p[i];
    for (int bit = 0; bit < 8; ++bit) {
      register_ = (register_ >> 1) ^ (0xEDB88320u & (0u - (register_ & 1u)));
    }
  }
  return register_;
}

void StirBytes(const void* bytes, std::size_t count) {
  std::uint32_t current = entropyPool.load(std::memory_order_relaxed);
  while (!entropyPool.compare_exchange_weak(current, Crc32Update(current, bytes, count),
                                            std::memory_order_relaxed)) {
  }
}

void StirClock() {
  const std::uint32_t counter = clockCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint8_t record[kClockRecordSize];
  PutLittleEndian(record, plat::SystemTimeAsFileTime(), 8);
  PutLittleEndian(record + 8, plat::PerformanceCounter(), 8);
  PutLittleEndian(record + 16, counter, 4);
  record[20] = 0;  // the record's last byte carries no value of its own
  StirBytes(record, sizeof record);
}

std::uint32_t EntropyPool() { return entropyPool.load(std::memory_order_relaxed); }
