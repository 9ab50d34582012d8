{ quendo for Delphi and Free Pascal: the library's exports as they are.

  On Windows the unit binds quendo.dll: take the DLL of your program's
  bitness (bin\x86 for a 32-bit program, bin\x64 for a 64-bit one) and put
  log4c.dll beside it. Elsewhere it binds libquendo.so.

  Every function is stdcall (the one convention of 64-bit Windows there).
  Texts are zero-terminated 8-bit strings passed on byte for byte, labelled
  with the option 'charset' (gb2312 until set): pass a PAnsiChar of that
  charset, e.g. PAnsiChar(UTF8Encode(S)) with charset 'utf-8', or an
  AnsiString of code page 936 with gb2312 or gbk. Integer is the library's
  32-bit integer. Each send returns 0 when the server accepted the message,
  -1 otherwise (QUENDO_DLLGetLastError then tells why). }
unit quendo;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  QuendoLibrary = 'quendo.dll';
{$ELSE}
  QuendoLibrary = 'quendo';
{$ENDIF}

function QUENDO_DLLInit(spareText, serverHost: PAnsiChar; serverPort, loginFlag: Integer;
  userName, password, senderAddress: PAnsiChar; spareNumber: Integer): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLInit';
procedure QUENDO_DLLUnInit;
  stdcall; external QuendoLibrary name 'QUENDO_DLLUnInit';
function QUENDO_DLLSendEmail(recipients, subject, content: PAnsiChar;
  reserved1, reserved2: Integer): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLSendEmail';
function QUENDO_DLLSetOption(name, value: PAnsiChar): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLSetOption';
function QUENDO_DLLSendEmailEx(toList, ccList, bccList, subject, text, html,
  attachments: PAnsiChar): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLSendEmailEx';
function QUENDO_DLLGetLastError(buffer: PAnsiChar; size: Integer): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLGetLastError';
{ A field of the thread's last send (kind, number, step, reply, address,
  message_id): its
  whole length, or -1 for an unknown name. }
function QUENDO_DLLGetLastResult(what, buffer: PAnsiChar; size: Integer): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLGetLastResult';
{ The outbox: a message's state line by its Message-ID (-1: no such message),
  a flush before exiting (0 once none is left queued), the listing. }
function QUENDO_DLLOutboxStatus(messageId, buffer: PAnsiChar; size: Integer): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLOutboxStatus';
function QUENDO_DLLOutboxFlush(timeoutMs: Integer): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLOutboxFlush';
function QUENDO_DLLOutboxList(buffer: PAnsiChar; size: Integer): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLOutboxList';

{ The message interface: a message is an opaque handle; each call but
  QUENDO_DLLMessageNew returns 0 when done and -1 when refused. }
type
  PQuendoMessage = Pointer;
  TQuendoProgress = function(context: Pointer; sent, total: UInt64): Integer; stdcall;

function QUENDO_DLLMessageNew: PQuendoMessage;
  stdcall; external QuendoLibrary name 'QUENDO_DLLMessageNew';
function QUENDO_DLLMessageFree(m: PQuendoMessage): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLMessageFree';
function QUENDO_DLLMessageSet(m: PQuendoMessage; field, value: PAnsiChar): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLMessageSet';
function QUENDO_DLLMessageAddHeader(m: PQuendoMessage; name, value: PAnsiChar): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLMessageAddHeader';
function QUENDO_DLLMessageAttachFile(m: PQuendoMessage;
  path, name, contentType, contentId: PAnsiChar): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLMessageAttachFile';
function QUENDO_DLLMessageAttachData(m: PQuendoMessage; bytes: Pointer; size: NativeUInt;
  name, contentType, contentId: PAnsiChar): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLMessageAttachData';
function QUENDO_DLLMessageSetProgress(m: PQuendoMessage; callback: TQuendoProgress;
  context: Pointer): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLMessageSetProgress';
function QUENDO_DLLMessageSend(m: PQuendoMessage): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLMessageSend';
function QUENDO_DLLMessageQueue(m: PQuendoMessage): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLMessageQueue';
function QUENDO_DLLMessageSave(m: PQuendoMessage; path: PAnsiChar): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLMessageSave';
function QUENDO_DLLMessageResult(m: PQuendoMessage; what, buffer: PAnsiChar;
  size: Integer): Integer;
  stdcall; external QuendoLibrary name 'QUENDO_DLLMessageResult';

{ The calling thread's last failure as 'sentence (error number)'. }
function QuendoLastError: AnsiString;

implementation

uses
  SysUtils;

function QuendoLastError: AnsiString;
var
  sentence: array[0..2047] of AnsiChar;
  number: Integer;
begin
  number := QUENDO_DLLGetLastError(@sentence[0], Length(sentence));
  Result := AnsiString(PAnsiChar(@sentence[0])) + ' (error ' + AnsiString(IntToStr(number)) + ')';
end;

end.
