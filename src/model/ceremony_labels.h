// The fixed texts of the key ceremony. Every device and the service's relay
// must use exactly these bytes: a device with other labels computes other
// commitments, numbers and session keys and cannot take part. Changing one
// is a new protocol version.
#pragma once

namespace cartolan::ceremony_labels {

// Domain separation of the four uses of SHA-256 and HKDF.
inline constexpr char kCommitment[] = "cartolan/ceremony/v1/commitment";
inline constexpr char kTranscript[] = "cartolan/ceremony/v1/transcript";
inline constexpr char kNumber[] = "cartolan/ceremony/v1/number";
inline constexpr char kSessionKey[] = "cartolan/ceremony/v1/session-key";

// What a ceremony hands over, as sent to the relay and mixed into the transcript.
inline constexpr char kKeyringPurpose[] = "cartolan/ceremony/v1/keyring";
inline constexpr char kNotePurpose[] = "cartolan/ceremony/v1/note";

}  // namespace cartolan::ceremony_labels
