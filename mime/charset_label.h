// The label a Chinese text really needs. Windows code page 936 text is GBK:
// characters such as 镕 and 喆 lie outside GB2312 and a strict GB2312
// decoder garbles them; four-byte sequences are GB18030's.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// `label` itself unless it is "gb2312" (case aside) and one of `texts` holds
// a character outside GB2312: then "gbk", or "gb18030" when one holds a
// four-byte sequence.
std::string FittingChineseLabel(std::string_view label,
                                std::initializer_list<std::string_view> texts);
