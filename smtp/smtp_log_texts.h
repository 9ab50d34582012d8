// The session's Chinese log texts, as the GB2312 bytes the log receives.
#pragma once

// socket不可读
inline constexpr const char* logSocketUnreadable = "socket\xb2\xbb\xbf\xc9\xb6\xc1";

// 接收数据时错误产生,%d, pszRecvBuffer = %s
inline constexpr const char* logReceiveFailed =
    "\xbd\xd3\xca\xd5\xca\xfd\xbe\xdd\xca\xb1\xb4\xed\xce\xf3\xb2\xfa\xc9\xfa"
    ",%d, pszRecvBuffer = %s";

// 错误信息:不能创建socket
inline constexpr const char* logSocketNotCreated =
    "\xb4\xed\xce\xf3\xd0\xc5\xcf\xa2:\xb2\xbb\xc4\xdc\xb4\xb4\xbd\xa8"
    "socket";

// 错误信息:不能连接服务器
inline constexpr const char* logNoConnection =
    "\xb4\xed\xce\xf3\xd0\xc5\xcf\xa2:\xb2\xbb\xc4\xdc\xc1\xac\xbd\xd3\xb7\xfe\xce\xf1\xc6\xf7";
