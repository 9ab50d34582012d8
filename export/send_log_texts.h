// The send operation's log texts. They are Chinese in GB2312, written here as
// escaped bytes (the comment above each gives the text), so that the bytes on
// the log do not depend on the source file's encoding.
#pragma once

// The source name of every line the export layer writes.
inline constexpr const char SEND_LOG_SOURCE[] = "EmailProcess";

// 开始发送Email----------------
inline constexpr const char SEND_START_TEXT[] =
    "\xbf\xaa\xca\xbc\xb7\xa2\xcb\xcd"
    "Email----------------";
// 发件人称呼: %s, 收件人地址;%s; 发件主题:%s; 发件内容:%s
inline constexpr const char SEND_PARAMETERS_TEXT[] =
    "\xb7\xa2\xbc\xfe\xc8\xcb\xb3\xc6\xba\xf4: %s, "
    "\xca\xd5\xbc\xfe\xc8\xcb\xb5\xd8\xd6\xb7;%s; "
    "\xb7\xa2\xbc\xfe\xd6\xf7\xcc\xe2:%s; "
    "\xb7\xa2\xbc\xfe\xc4\xda\xc8\xdd:%s";
// 错误信息:%s
inline constexpr const char SEND_ERROR_TEXT[] = "\xb4\xed\xce\xf3\xd0\xc5\xcf\xa2:%s";
// 不能连接到服务器!, Error:%d
inline constexpr const char OPEN_FAILED_TEXT[] =
    "\xb2\xbb\xc4\xdc\xc1\xac\xbd\xd3\xb5\xbd\xb7\xfe\xce\xf1\xc6\xf7!, Error:%d";
// 登录被拒绝!, Error:%d
inline constexpr const char LOGIN_REFUSED_TEXT[] =
    "\xb5\xc7\xc2\xbc\xb1\xbb\xbe\xdc\xbe\xf8!, Error:%d";
// 发送信息失败!\nResponse:%s
inline constexpr const char TRANSMIT_FAILED_TEXT[] =
    "\xb7\xa2\xcb\xcd\xd0\xc5\xcf\xa2\xca\xa7\xb0\xdc!\nResponse:%s";
// 发送成功！
inline constexpr const char SEND_SUCCEEDED_TEXT[] = "\xb7\xa2\xcb\xcd\xb3\xc9\xb9\xa6\xa3\xa1";
// 结束发送Email----------------
inline constexpr const char SEND_END_TEXT[] =
    "\xbd\xe1\xca\xf8\xb7\xa2\xcb\xcd"
    "Email----------------";
// 内存不足!
inline constexpr const char OUT_OF_MEMORY_TEXT[] = "\xc4\xda\xb4\xe6\xb2\xbb\xd7\xe3!";
// 内部错误!
inline constexpr const char INTERNAL_FAILURE_TEXT[] = "\xc4\xda\xb2\xbf\xb4\xed\xce\xf3!";

// The options' own lines are English, as their values are.
inline constexpr const char VERIFY_OFF_WARNING_TEXT[] =
    "Warning: the server's certificate is not verified (option verify none)";
// What the parameters line shows for the subject and the body with the
// option log_content 0.
inline constexpr const char CONTENT_NOT_LOGGED_TEXT[] = "(not logged)";
