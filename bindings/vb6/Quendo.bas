Attribute VB_Name = "Quendo"
' quendo for Visual Basic 6 and VBA: the library's exports as Declare lines.
'
' VB6 and 32-bit VBA load the 32-bit quendo.dll (bin\x86); 64-bit VBA needs
' the 64-bit one (bin\x64) and PtrSafe before each Function or Sub. Put
' quendo.dll and log4c.dll together in the program's folder (or give Lib a
' full path). Every function is stdcall, as Declare expects.
'
' Texts: a ByVal String reaches the library as the bytes of the system's
' ANSI code page (VB converts it), which suits a Chinese Windows (code page
' 936) with the option charset "gb2312" or "gbk". For any other charset, UTF-8
' above all, convert the text yourself into a zero-terminated byte array
' (Utf8Bytes below, or StrConv(text, vbFromUnicode) for the ANSI bytes) and
' call the ...Bytes forms with the array's first element, e.g.
'     Dim subject() As Byte: subject = Utf8Bytes("Subject")
'     QUENDO_DLLSendEmailBytes recipients(0), subject(0), body(0), 0, 0
' Each send returns 0 when the server accepted the message, -1 otherwise
' (QuendoLastError then tells why).
Option Explicit

Public Declare Function QUENDO_DLLInit Lib "quendo.dll" (ByVal spareText As String, _
    ByVal serverHost As String, ByVal serverPort As Long, ByVal loginFlag As Long, _
    ByVal userName As String, ByVal password As String, ByVal senderAddress As String, _
    ByVal spareNumber As Long) As Long
Public Declare Sub QUENDO_DLLUnInit Lib "quendo.dll" ()
Public Declare Function QUENDO_DLLSendEmail Lib "quendo.dll" (ByVal recipients As String, _
    ByVal subject As String, ByVal content As String, ByVal reserved1 As Long, _
    ByVal reserved2 As Long) As Long
Public Declare Function QUENDO_DLLSetOption Lib "quendo.dll" (ByVal optionName As String, _
    ByVal optionValue As String) As Long
Public Declare Function QUENDO_DLLSendEmailEx Lib "quendo.dll" (ByVal toList As String, _
    ByVal ccList As String, ByVal bccList As String, ByVal subject As String, _
    ByVal text As String, ByVal html As String, ByVal attachments As String) As Long
Public Declare Function QUENDO_DLLGetLastError Lib "quendo.dll" (ByVal buffer As String, _
    ByVal size As Long) As Long
Public Declare Function QUENDO_DLLGetLastResult Lib "quendo.dll" (ByVal what As String, _
    ByVal buffer As String, ByVal size As Long) As Long
' The outbox: a message's state line, a flush before exiting, the listing.
Public Declare Function QUENDO_DLLOutboxStatus Lib "quendo.dll" (ByVal messageId As String, _
    ByVal buffer As String, ByVal size As Long) As Long
Public Declare Function QUENDO_DLLOutboxFlush Lib "quendo.dll" (ByVal timeoutMs As Long) As Long
Public Declare Function QUENDO_DLLOutboxList Lib "quendo.dll" (ByVal buffer As String, _
    ByVal size As Long) As Long

' The message interface: a message is a handle (a Long), the progress
' callback the AddressOf a Function (ByVal context As Long, ByVal sentLow As
' Long, ByVal sentHigh As Long, ByVal totalLow As Long, ByVal totalHigh As
' Long) As Long in a standard module: each 64-bit count comes as two Longs.
Public Declare Function QUENDO_DLLMessageNew Lib "quendo.dll" () As Long
Public Declare Function QUENDO_DLLMessageFree Lib "quendo.dll" (ByVal message As Long) As Long
Public Declare Function QUENDO_DLLMessageSet Lib "quendo.dll" (ByVal message As Long, _
    ByVal field As String, ByVal value As String) As Long
Public Declare Function QUENDO_DLLMessageAddHeader Lib "quendo.dll" (ByVal message As Long, _
    ByVal name As String, ByVal value As String) As Long
Public Declare Function QUENDO_DLLMessageAttachFile Lib "quendo.dll" (ByVal message As Long, _
    ByVal path As String, ByVal name As String, ByVal contentType As String, _
    ByVal contentId As String) As Long
Public Declare Function QUENDO_DLLMessageAttachData Lib "quendo.dll" (ByVal message As Long, _
    ByVal bytes As Long, ByVal size As Long, ByVal name As String, _
    ByVal contentType As String, ByVal contentId As String) As Long
Public Declare Function QUENDO_DLLMessageSetProgress Lib "quendo.dll" (ByVal message As Long, _
    ByVal callback As Long, ByVal context As Long) As Long
Public Declare Function QUENDO_DLLMessageSend Lib "quendo.dll" (ByVal message As Long) As Long
Public Declare Function QUENDO_DLLMessageQueue Lib "quendo.dll" (ByVal message As Long) As Long
Public Declare Function QUENDO_DLLMessageSave Lib "quendo.dll" (ByVal message As Long, _
    ByVal path As String) As Long
Public Declare Function QUENDO_DLLMessageResult Lib "quendo.dll" (ByVal message As Long, _
    ByVal what As String, ByVal buffer As String, ByVal size As Long) As Long

' The same functions taking texts as byte arrays (pass the first element).
Public Declare Function QUENDO_DLLSendEmailBytes Lib "quendo.dll" Alias "QUENDO_DLLSendEmail" ( _
    ByRef recipients As Byte, ByRef subject As Byte, ByRef content As Byte, _
    ByVal reserved1 As Long, ByVal reserved2 As Long) As Long
Public Declare Function QUENDO_DLLSetOptionBytes Lib "quendo.dll" Alias "QUENDO_DLLSetOption" ( _
    ByRef optionName As Byte, ByRef optionValue As Byte) As Long
Public Declare Function QUENDO_DLLSendEmailExBytes Lib "quendo.dll" Alias "QUENDO_DLLSendEmailEx" ( _
    ByRef toList As Byte, ByRef ccList As Byte, ByRef bccList As Byte, ByRef subject As Byte, _
    ByRef text As Byte, ByRef html As Byte, ByRef attachments As Byte) As Long

Private Declare Function WideCharToMultiByte Lib "kernel32" (ByVal codePage As Long, _
    ByVal flags As Long, ByVal wideText As Long, ByVal wideLength As Long, _
    ByRef bytes As Byte, ByVal byteCount As Long, ByVal defaultChar As Long, _
    ByVal usedDefault As Long) As Long
Private Const CP_UTF8 As Long = 65001

' `text` as zero-terminated UTF-8 bytes.
Public Function Utf8Bytes(ByVal text As String) As Byte()
    Dim bytes() As Byte
    Dim count As Long
    ReDim bytes(0)
    If Len(text) > 0 Then
        count = WideCharToMultiByte(CP_UTF8, 0, StrPtr(text), Len(text), bytes(0), 0, 0, 0)
        ReDim bytes(count)
        WideCharToMultiByte CP_UTF8, 0, StrPtr(text), Len(text), bytes(0), count, 0, 0
    End If
    Utf8Bytes = bytes
End Function

' The calling thread's last failure as "sentence (error number)".
Public Function QuendoLastError() As String
    Dim buffer As String
    Dim number As Long
    buffer = String$(2048, vbNullChar)
    number = QUENDO_DLLGetLastError(buffer, Len(buffer))
    QuendoLastError = Left$(buffer, InStr(buffer, vbNullChar) - 1) & " (error " & number & ")"
End Function
