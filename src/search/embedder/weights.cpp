/*
 * Maps a tensor file read-only and hands out float pointers to its tensors. The file holds an
 * 8-byte header length, a JSON header of that length and then the data; open() splits the mapping
 * at those points. tensor() finds an entry in the header, checks its shape, type and place, and
 * returns the mapped bytes themselves or a converted copy. Both the mapping and the copies have to
 * outlive the pointers given out.
 */
#include "search/embedder/weights.h"

#include <cstring>

#include <Eigen/Core>
#include <fcntl.h>
#include <sys/mman.h>

#include "base/json.h"

namespace velmar_desktop::search::embedder {
namespace {

template <class Stored>
std::vector<float> to_floats(std::string_view bytes) {
  std::vector<float> values(bytes.size() / sizeof(Stored));
  for (std::size_t i = 0; i < values.size(); ++i) {
    Stored value;
    // Copied bytewise, as the source may not be aligned for Stored.
    std::memcpy(static_cast<void*>(&value), bytes.data() + i * sizeof value, sizeof value);
    values[i] = static_cast<float>(value);
  }
  return values;
}

}  // namespace

Result<Weights> Weights::open(const fs::path& file) {
  const auto size = TRY(base::file_info(file)).size;
  const auto opened = TRY(base::File::open(file, O_RDONLY));
  std::uint64_t header_size = 0;
  if (size < sizeof header_size) return fail("the file is too short");
  void* start = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, opened.descriptor(), 0);
  if (start == MAP_FAILED) return std::unexpected(base::os_error(errno));

  Weights weights;
  // Owned from here on, so each early return below unmaps the file. The mapping does not need the
  // descriptor to stay open.
  weights.mapping_ = std::shared_ptr<void>(start, [size](void* at) { munmap(at, size); });
  std::memcpy(&header_size, start, sizeof header_size);
  const auto rest = std::string_view(static_cast<char*>(start), size).substr(sizeof header_size);
  // Must come before the second substr below, which throws when its start is past the end.
  if (header_size > rest.size()) return fail("the header is longer than the file");
  auto header = TRY(base::parse_json(rest.substr(0, header_size)));
  weights.header_ = std::make_shared<const Json>(std::move(header));
  weights.data_ = rest.substr(header_size);
  return weights;
}

bool Weights::contains(const std::string& name) const {
  return base::find_member(*header_, name) != nullptr;
}

Result<const float*> Weights::tensor(const std::string& name,
                                     const std::vector<std::uint64_t>& shape) {
  if (!contains(name)) return fail("cannot find tensor {}", name);
  const auto& entry = base::member(*header_, name);
  if (const auto& stored = base::member(entry, "shape"); stored != Json(shape)) {
    return fail("{} has the shape {}, not {}", name, base::dump(stored), base::dump(Json(shape)));
  }
  const auto type = base::string_or(entry, "dtype");
  if (type != "F32" && type != "F16" && type != "BF16") {
    return fail("{} has the unsupported type '{}'", name, type);
  }
  // Bytes the tensor takes up: F16 with shape {2, 3} gives 2 * 2 * 3 = 12.
  std::uint64_t size = type == "F32" ? 4 : 2;
  for (const auto extent : shape) size *= extent;
  const auto offsets = base::get_array(entry, "data_offsets");
  const auto begin = offsets.size() == 2 ? base::as_u64(offsets[0]) : std::nullopt;
  // Subtracts rather than adds, so a huge begin cannot wrap round: with 100 bytes of data, begin
  // 90 and size 12 fail as 12 > 10. The stored end must match exactly.
  if (!begin || *begin > data_.size() || size > data_.size() - *begin ||
      base::as_u64(offsets[1]) != *begin + size) {
    return fail("{} does not lie within the file", name);
  }

  const auto bytes = data_.substr(*begin, size);
  // A list never moves its elements, so pointers from earlier calls stay valid as copies are
  // added.
  if (type == "F16") return copies_.emplace_back(to_floats<Eigen::half>(bytes)).data();
  if (type == "BF16") return copies_.emplace_back(to_floats<Eigen::bfloat16>(bytes)).data();
  // The header may have any length, so even F32 data can start at an address unfit for a float.
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(float) != 0) {
    return copies_.emplace_back(to_floats<float>(bytes)).data();
  }
  return reinterpret_cast<const float*>(bytes.data());
}

}  // namespace velmar_desktop::search::embedder
