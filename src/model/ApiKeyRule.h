#pragma once

#include <QString>

// What makes an API key usable as it stands. A key goes into the "X-Api-Key"
// header byte for byte, spaces included; a line break or another control
// character there would break the request or smuggle in a header of its own,
// so such a key is refused wherever it enters: in Settings and before a request.
namespace ApiKeyRule {

// True when the key holds no control character (Unicode category Cc: C0, DEL, C1).
[[nodiscard]] bool isSendable(const QString &apiKey);

// The text the user sees for a key that is not sendable.
[[nodiscard]] QString unsendableMessage();

} // namespace ApiKeyRule
