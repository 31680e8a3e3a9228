#pragma once
// The DeepSeek platform sign-in of DeepSeek Harness: the start opens a loopback callback on
// 127.0.0.1, the platform redirects the browser there with a one-time code, and a background
// task exchanges it for the account token and writes it into DeepSeek Harness's
// `.credentials.yaml` (through the client's credentials file, clients/dsh/dsh_credentials.h). The page follows the flow
// with the poll and may stop it with the cancel.
//
// Invariants:
//  1. At most one flow in the process; a new start withdraws the previous one.
//  2. Only a GET of "/oauth/callback" with exactly one `state` equal to the flow's (compared
//     in constant time) and exactly one non-empty `code` is a callback; anything else is
//     answered 404 or 400 and the flow goes on. After the first valid callback no other is
//     taken.
//  3. A cancel, a replacement or the time-out closes the listener before it returns: the port
//     is free at once. A cancelled flow writes no login.
//  4. The browser is redirected only to the platform's own `authorized_url` (checked origin
//     and path); the token, the code and the verifier are never logged nor shown.

#include <expected>
#include <string>

#include "core/codec/json.h"

namespace quvix::clients::dsh::signin {

// {flowId, authUrl, expiresIn}, or the error's display text.
std::expected<Json, std::string> dsh_login_start();
// False while the flow waits, true once the login is written, or the flow's error text.
std::expected<bool, std::string> poll_dsh_login_flow(const std::string& flow_id);
void cancel_dsh_login_flow(const std::string& flow_id);

// The two pages the browser sees.
std::string dsh_success_page();
std::string dsh_not_completed_page();

} // namespace quvix::clients::dsh::signin
