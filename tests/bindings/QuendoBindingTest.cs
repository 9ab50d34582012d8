// Drives bindings/csharp/Quendo.cs against the library under Mono; run by
// bindings_test.py, which checks what the server received and what this
// prints:
//   mono QuendoBindingTest.exe PORT CLOSED_PORT
using System;
using QuendoMail;

static class QuendoBindingTest
{
    static byte[] Ascii(string text)
    {
        return QuendoText.Bytes(text, System.Text.Encoding.ASCII);
    }

    static int Main(string[] arguments)
    {
        int port = int.Parse(arguments[0]);
        int closedPort = int.Parse(arguments[1]);
        Quendo.Check(Quendo.QUENDO_DLLInit(null, Ascii("127.0.0.1"), port, 0, null, null,
                                           Ascii("csharp@quendo.test"), 0));

        Quendo.SetOption("charset", "utf-8");
        Quendo.SetOption("from_name", QuendoText.Utf8("张三"));
        Quendo.Check(Quendo.QUENDO_DLLSendEmail(Ascii("a@quendo.test"), QuendoText.Utf8("中文主题 utf-8"),
                                                QuendoText.Utf8("正文 utf-8"), 0, 0));

        Quendo.SetOption("charset", "gb2312");
        Quendo.SetOption("from_name", QuendoText.Gb2312("张三"));
        Quendo.Check(Quendo.QUENDO_DLLSendEmailEx(Ascii("b@quendo.test"), null, null,
                                                  QuendoText.Gb2312("中文主题 gb2312"),
                                                  QuendoText.Gb2312("正文 gb2312"),
                                                  QuendoText.Gb2312("<p>正文</p>"), null));

        // The message interface through its safe handle: a Chinese subject and
        // an attachment from memory, and the result fields afterwards.
        using (var message = QuendoMessage.Create())
        {
            message.Set("charset", Ascii("utf-8"));
            message.Set("to", Ascii("m@quendo.test"));
            message.Set("subject", QuendoText.Utf8("中文主题 message"));
            message.Set("text", QuendoText.Utf8("正文 message"));
            message.AttachData(new byte[] { 1, 2, 3 }, QuendoText.Utf8("报告.bin"),
                               "application/octet-stream", null);
            Console.WriteLine("message sent: " + message.Send() + ", status " +
                              message.Result("status"));
        }

        try
        {
            Quendo.SetOption("colour", "blue");
            Console.WriteLine("an unknown option was taken");
            return 1;
        }
        catch (QuendoException refused)
        {
            Console.WriteLine("option refused: " + refused.Number + ": " + refused.Sentence);
        }

        Quendo.QUENDO_DLLUnInit();
        Quendo.Check(Quendo.QUENDO_DLLInit(null, Ascii("127.0.0.1"), closedPort, 0, null, null,
                                           Ascii("csharp@quendo.test"), 0));
        int result = Quendo.QUENDO_DLLSendEmail(Ascii("a@quendo.test"), Ascii("s"), Ascii("b"), 0, 0);
        QuendoException failure = QuendoException.FromLastError();
        Console.WriteLine("send to a closed port: " + result + ": " + failure.Number + ": " +
                          failure.Sentence);
        Console.WriteLine("last result: kind " + Quendo.LastResult("kind") + ", number " +
                          Quendo.LastResult("number") + ", step " + Quendo.LastResult("step"));
        Quendo.QUENDO_DLLUnInit();
        return 0;
    }
}
