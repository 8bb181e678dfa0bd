// Fuzzes the volume reply scans as the exchanges use them on a daemon's reply: volume
// information in every version, the mount and dismount walks, and the replies of create,
// remove, modify, purge and flush, and the create request read back.
//
// The first input byte picks the shape: with its top bit clear the rest is the whole reply;
// with it set the rest is wrapped in a "kmxConsoleReply" around the verb that bits 0-3 pick
// and, for volume information, in a "volume" element whose versionTag is bits 4-6. Every
// call gets a fresh exact-size heap copy (the scans may rewrite CDATA in place) and every
// output buffer is exactly as large as the library documents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"

namespace {

using kmxfuzz::Check;
using Text = kmxfuzz::Input;

const char* const kVerbs[] = {"volumeInformation", "mountAll",     "mountVolumes", "dismountAll",
                              "dismountVolumes",   "createVolume", "removeVolume", "modifyVolume",
                              "purgeVolume",       "flushVolumes"};

// A terminated text within size bytes.
void Terminated(const char* buffer, size_t size) {
  Check(std::memchr(buffer, '\0', size) != nullptr);
}

template <typename R>
void CheckRecord(void* block) {
  auto* r = static_cast<R*>(block);
  char* paths = static_cast<char*>(block) + sizeof(R);
  Terminated(r->name, sizeof r->name);
  Check(r->mountPoint == paths);
  Terminated(r->mountPoint, KMX_VOLUME_PATH_BUFFER_SIZE);
  Check(r->shadow == nullptr || r->shadow == paths + KMX_VOLUME_PATH_BUFFER_SIZE);
  if (r->shadow) Terminated(r->shadow, KMX_VOLUME_PATH_BUFFER_SIZE);
}

template <typename R>
void CheckStorageNames(void* block) {
  auto* r = static_cast<R*>(block);
  Terminated(r->poolName, sizeof r->poolName);
  Terminated(r->volumeGUID, sizeof r->volumeGUID);
}

void VolumeInformation(const std::string& reply) {
  Text text(reply);
  unsigned int position = 0;
  for (int i = 0; i < 64; ++i) {
    unsigned int version = 0;
    void* record = nullptr;
    unsigned int before = position;
    unsigned int rc =
        ScanVolumeInformationReply(text.data(), text.length(), &position, &version, &record);
    if (rc != 0) {
      Check(record == nullptr && position == before);
      break;
    }
    Check(record != nullptr && version >= 1 && version <= 6);
    Check(position > before && position <= static_cast<unsigned int>(text.length()));
    switch (version) {
      case 1:
      case 2:
        CheckRecord<volume_information_version_2_>(record);
        CheckStorageNames<volume_information_version_2_>(record);
        if (version == 1)
          Check(static_cast<volume_information_version_2_*>(record)->shadow == nullptr);
        break;
      case 3:
        CheckRecord<volume_information_version_3_>(record);
        break;
      case 4:
        CheckRecord<volume_information_version_4_>(record);
        CheckStorageNames<volume_information_version_4_>(record);
        break;
      case 5: {
        CheckRecord<volume_information_version_5_>(record);
        CheckStorageNames<volume_information_version_5_>(record);
        kmx_volume_information_s info{};
        CopyVolInfoV5(static_cast<volume_information_version_5_*>(record), &info);
        Terminated(info.poolName, sizeof info.poolName);
        Terminated(info.mountPoint, sizeof info.mountPoint);
        break;
      }
      case 6: {
        auto* r = static_cast<volume_information_version_6_*>(record);
        CheckRecord<volume_information_version_6_>(record);
        CheckStorageNames<volume_information_version_6_>(record);
        if (r->shadow == nullptr) Check(r->shadowFlags == 0);
        kmx_volume_information_s info{};
        CopyVolInfoV6(r, &info);
        Terminated(info.shadow, sizeof info.shadow);
        break;
      }
    }
    if (version == 3) {
      kmx_volume_information_s info{};
      CopyVolInfoV3(static_cast<volume_information_version_3_*>(record), &info);
      Terminated(info.mountPoint, sizeof info.mountPoint);
    }
    std::free(record);
  }
}

// Walks a mount or dismount reply with a name buffer of exactly the documented size.
template <typename Scan>
void Walk(const std::string& reply, Scan scan) {
  Text text(reply);
  std::vector<char> name(KMX_MOUNT_NAME_SIZE);
  unsigned int position = 0;
  for (int i = 0; i < 256; ++i) {
    unsigned int before = position;
    if (scan(text, &position, name.data()) != 0) {
      Check(position == before);
      break;
    }
    Check(position > before && position <= static_cast<unsigned int>(text.length()));
    Terminated(name.data(), name.size());
  }
}

void MountScans(const std::string& reply) {
  Walk(reply, [](Text& t, unsigned int* p, char* name) {
    return ScanVolumeMountAllReply(t.data(), t.length(), p, name);
  });
  Walk(reply, [](Text& t, unsigned int* p, char* name) {
    unsigned int status = 0;
    int code = 0;
    return ScanVolumeMountListReply(t.data(), t.length(), p, name, &status, &code);
  });
  Walk(reply, [](Text& t, unsigned int* p, char*) {
    int code = 0;
    return ScanVolumeMountListReply(t.data(), t.length(), p, nullptr, nullptr, &code);
  });
  Walk(reply, [](Text& t, unsigned int* p, char* name) {
    return ScanVolumeDismountAllReply(t.data(), t.length(), p, name);
  });
  Walk(reply, [](Text& t, unsigned int* p, char* name) {
    int code = 0;
    return ScanVolumeDismountListReply(t.data(), t.length(), p, name, &code);
  });
}

void ChangeScans(const std::string& reply) {
  std::vector<char> name(KMX_VOLUME_NAME_SIZE);
  for (auto scan : {ScanCreateVolumeReply, ScanRemoveVolumeReply, ScanPurgeVolumeReply}) {
    Text text(reply);
    if (scan(text.data(), text.length(), name.data()) == 0) Terminated(name.data(), name.size());
  }
  {
    Text text(reply);
    unsigned int grant = 0;
    if (ScanModifyVolumeAttributesReply(text.data(), text.length(), name.data(), &grant) == 0)
      Terminated(name.data(), name.size());
  }
  {
    Text text(reply);
    ScanFlushVolumesReply(text.data(), text.length());
  }
  {
    Text text(reply);
    char* path = nullptr;
    if (ScanCreateVolumeRequest(text.data(), text.length(), name.data(), &path) == 0) {
      Check(path != nullptr);
      Terminated(name.data(), name.size());
      Check(std::strlen(path) < reply.size());
      std::free(path);
    } else {
      Check(path == nullptr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned selector = data[0];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string reply = body;
  if (selector & 0x80) {
    const char* verb = kVerbs[(selector & 0x0F) % (sizeof kVerbs / sizeof kVerbs[0])];
    if (std::strcmp(verb, "volumeInformation") == 0)
      body = "<volume><versionTag>" + std::to_string((selector >> 4) & 7) + "</versionTag>" + body +
             "</volume>";
    reply =
        std::string("<kmxConsoleReply><") + verb + ">" + body + "</" + verb + "></kmxConsoleReply>";
  }
  VolumeInformation(reply);
  MountScans(reply);
  ChangeScans(reply);
  // The create request read back, as its own envelope.
  ChangeScans("<kmxConsoleRequest pid=\"1\"><createVolume>" + body +
              "</createVolume></kmxConsoleRequest>");
  return 0;
}
