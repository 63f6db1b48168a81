#pragma once
// How the steps of a session name themselves in their error lines,
// "[id]ERROR on <name>: <what>". Each name is written here once; the lines keep the
// names users and their log searches know, with or without the leading "void ".

namespace session_step {

/// The name a step's error lines carry.
struct name {
  const char* text;
};

inline constexpr name set_timeout{"void connection::set_timeout"};
inline constexpr name browser_read_headers{"void connection::handle_browser_read_headers"};
inline constexpr name resolve{"void connection::handle_resolve"};
inline constexpr name connect{"void connection::handle_connect"};
inline constexpr name browser_read_post_body{"connection::handle_browser_read_post_body"};
inline constexpr name server_read_headers{"void connection::handle_server_read_headers"};
inline constexpr name browser_write_interim{"void connection::handle_browser_write_interim"};
inline constexpr name browser_write_chunk{"void connection::handle_browser_write_chunk"};
inline constexpr name server_read_body_chunk{"void connection::handle_server_read_body_chunk"};
inline constexpr name browser_write{"void connection::handle_browser_write"};
inline constexpr name server_read_body{"void connection::handle_server_read_body"};
inline constexpr name server_body_spliced{"void connection::handle_server_body_spliced"};
inline constexpr name server_body_spliced_send{
    "void connection::handle_server_body_spliced(send_err)"};
inline constexpr name file_fetching{"connection::handle_file_fetching"};
inline constexpr name file_fetching_send{"connection::handle_file_fetching(send_err)"};
inline constexpr name browser_handshake{"void connection::handle_browser_handshake"};
inline constexpr name status_answer{"connection::answer_status_request"};
inline constexpr name browser_read_status_form{"connection::handle_browser_read_status_form"};

}  // namespace session_step
