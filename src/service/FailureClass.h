#pragma once

#include <chrono>
#include <exception>
#include <optional>

// What a failed request means for sending it again, for a caller that keeps
// the user's actions and sends them once the service answers.
enum class FailureClass
{
    // The caller or the client's end stopped it (TransferError's Cancelled).
    Cancelled,
    // A later try may go through unchanged: the service could not be reached
    // (no network, refused, unknown host, TLS failure), a time limit stopped
    // it, the connection closed before or while the reply came, the reply was
    // not HTTP, the service answered 5xx, 429 or 408, or the keyring did not
    // answer in time.
    Retry,
    // Sending the same again would end the same way, until the user changes
    // something: 401 (the key), any other status (4xx, and the 3xx the client
    // does not follow), no key stored (which is also how a locked keyring or
    // none running reads) or one that cannot be sent, an address
    // that cannot be formed, no running entry to stop, a reply too large to
    // read, the keyring's other failures, and anything that is not one of the
    // program's failures. Also a 2xx whose body did not decode
    // (DecodingError): the service did what was asked, so it must not be
    // asked again; only its answer is missing.
    Final,
};

// The class of what a request threw (a TransferError, TallivoError,
// DecodingError or KeychainError). failure must hold an exception; an empty
// one asserts, and reads as Final where asserts are off.
[[nodiscard]] FailureClass classifyFailure(const std::exception_ptr &failure);

// Whether the service may have carried the request out although no answer
// said so: the request may have gone out and no whole reply came back (a time
// limit, a connection that closed before the reply was whole, a reply that was
// not HTTP or too large to read, a cancellation, any network failure but those
// that end before sending), or a gateway answered 502 or 504 for a service it
// could not hear back from. A caller must then look at the service's data
// before sending a change again, or it may make it twice. False when nothing
// was sent (refused, unknown host, TLS refused, no key, the keyring) and when
// the service itself answered with a status, or with a 2xx whose body did not
// decode.
[[nodiscard]] bool outcomeUnknown(const std::exception_ptr &failure);

// The wait the service asked for in the Retry-After of a status classed
// Retry (5xx, 429, 408); absent for any other failure and when it named none.
[[nodiscard]] std::optional<std::chrono::seconds> retryAfter(const std::exception_ptr &failure);
