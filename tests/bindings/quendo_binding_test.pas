{ Drives bindings/pascal/quendo.pas against the library; run by
  bindings_test.py, which checks what the server received and what this
  prints:
    quendo_binding_test PORT CLOSED_PORT }
program quendo_binding_test;

{$MODE DELPHI}

uses
  SysUtils, quendo;

var
  port, closedPort: Integer;
  kind: array[0..63] of AnsiChar;

procedure Check(result: Integer);
begin
  if result <> 0 then
  begin
    WriteLn('failed: ', QuendoLastError);
    Halt(1);
  end;
end;

begin
  port := StrToInt(ParamStr(1));
  closedPort := StrToInt(ParamStr(2));
  Check(QUENDO_DLLInit(nil, '127.0.0.1', port, 0, nil, nil, 'pascal@quendo.test', 0));
  Check(QUENDO_DLLSetOption('charset', 'utf-8'));
  { The source is UTF-8: these literals are its bytes. }
  Check(QUENDO_DLLSendEmail('a@quendo.test', '中文主题 pascal', '正文 pascal', 0, 0));
  Check(QUENDO_DLLSendEmailEx('b@quendo.test', 'c@quendo.test', nil, 'Ex', 'text',
    '<p>html</p>', nil));
  QUENDO_DLLUnInit;
  Check(QUENDO_DLLInit(nil, '127.0.0.1', closedPort, 0, nil, nil, 'pascal@quendo.test', 0));
  WriteLn('send to a closed port: ', QUENDO_DLLSendEmail('a@quendo.test', 's', 'b', 0, 0),
    ': ', QuendoLastError);
  QUENDO_DLLGetLastResult('kind', @kind[0], Length(kind));
  WriteLn('last result kind: ', PAnsiChar(@kind[0]));
  QUENDO_DLLUnInit;
end.
