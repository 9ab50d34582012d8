// quendo for .NET (C#): the library's exports as they are, and a few helpers
// for the strings. Copy this file into your project.
//
// On Windows DllImport loads quendo.dll: take the DLL of your process's
// bitness (bin\x86 for x86 or "prefer 32-bit", bin\x64 for x64) and put
// log4c.dll beside it. Elsewhere "quendo" resolves to libquendo.so.
//
// Texts are zero-terminated 8-bit strings passed on byte for byte, labelled
// with the option "charset" (gb2312 until set): pass the bytes of that
// charset, made by QuendoText.Bytes (Utf8 and Gb2312 are the two usual ones),
// never a .NET string itself.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace QuendoMail
{
    /// <summary>A failed call: Number and the sentence of QUENDO_DLLGetLastError.</summary>
    public sealed class QuendoException : Exception
    {
        public QuendoException(int number, string sentence)
            : base(sentence + " (error " + number + ")")
        {
            Number = number;
            Sentence = sentence;
        }

        public int Number { get; }
        public string Sentence { get; }

        /// <summary>The calling thread's last failure, as the library tells it.</summary>
        public static QuendoException FromLastError()
        {
            var buffer = new byte[2048];
            int number = Quendo.QUENDO_DLLGetLastError(buffer, buffer.Length);
            return new QuendoException(number, QuendoText.FromBytes(buffer, Encoding.UTF8));
        }
    }

    /// <summary>A message of the message interface, freed when disposed (or, failing that,
    /// when collected): the handle can neither leak nor be freed twice.</summary>
    public sealed class QuendoMessage : SafeHandle
    {
        private QuendoMessage() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid => handle == IntPtr.Zero;

        protected override bool ReleaseHandle()
        {
            return Quendo.QUENDO_DLLMessageFree(handle) == 0;
        }

        public static QuendoMessage Create()
        {
            var message = new QuendoMessage();
            message.SetHandle(Quendo.QUENDO_DLLMessageNew());
            if (message.IsInvalid) throw new OutOfMemoryException("QUENDO_DLLMessageNew made no message");
            return message;
        }

        /// <summary>A field (to, subject, text, html, charset, priority ...) in the message's charset.</summary>
        public void Set(string field, byte[] value)
        {
            Quendo.Check(Call(raw => Quendo.QUENDO_DLLMessageSet(raw, Ascii(field), value)));
        }

        public void AddHeader(string name, byte[] value)
        {
            Quendo.Check(Call(raw => Quendo.QUENDO_DLLMessageAddHeader(raw, Ascii(name), value)));
        }

        /// <summary>The bytes are copied; a content id makes the part inline.</summary>
        public void AttachData(byte[] bytes, byte[] name, string contentType, string contentId)
        {
            Quendo.Check(Call(raw => Quendo.QUENDO_DLLMessageAttachData(
                raw, bytes, new UIntPtr((ulong)bytes.Length), name, Ascii(contentType),
                Ascii(contentId))));
        }

        /// <summary>0 when every recipient took it, 1 when some did; throws when none did.</summary>
        public int Send()
        {
            int result = Call(Quendo.QUENDO_DLLMessageSend);
            if (result < 0) throw QuendoException.FromLastError();
            return result;
        }

        /// <summary>A field of the last send (status, message_id, queue_id, refused ...).</summary>
        public string Result(string what)
        {
            var name = Ascii(what);
            int length = Call(raw => Quendo.QUENDO_DLLMessageResult(raw, name, null, 0));
            if (length < 0) throw QuendoException.FromLastError();
            var buffer = new byte[length + 1];
            Call(raw => Quendo.QUENDO_DLLMessageResult(raw, name, buffer, buffer.Length));
            return QuendoText.FromBytes(buffer, Encoding.UTF8);
        }

        // The handle stays valid for the call even when another thread disposes
        // the message meanwhile.
        private int Call(Func<IntPtr, int> call)
        {
            bool added = false;
            try
            {
                DangerousAddRef(ref added);
                return call(handle);
            }
            finally
            {
                if (added) DangerousRelease();
            }
        }

        private static byte[] Ascii(string text)
        {
            return QuendoText.Bytes(text, Encoding.ASCII);
        }
    }

    /// <summary>Zero-terminated bytes of a charset, the form every text argument takes.</summary>
    public static class QuendoText
    {
        /// <summary>The code page of GB2312 and GBK on Windows.</summary>
        public const int Gb2312CodePage = 936;

        public static byte[] Utf8(string text)
        {
            return Bytes(text, Encoding.UTF8);
        }

        /// <summary>GB2312/GBK bytes; a character it lacks throws EncoderFallbackException.</summary>
        public static byte[] Gb2312(string text)
        {
            return Bytes(text, Encoding.GetEncoding(Gb2312CodePage, EncoderFallback.ExceptionFallback,
                                                    DecoderFallback.ReplacementFallback));
        }

        /// <summary>`text` in `encoding`, zero-terminated; null stays null (an empty text).</summary>
        public static byte[] Bytes(string text, Encoding encoding)
        {
            if (text == null) return null;
            var count = encoding.GetByteCount(text);
            var bytes = new byte[count + 1];
            encoding.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        /// <summary>The text up to the first zero byte of `bytes`.</summary>
        public static string FromBytes(byte[] bytes, Encoding encoding)
        {
            var length = Array.IndexOf(bytes, (byte)0);
            return encoding.GetString(bytes, 0, length < 0 ? bytes.Length : length);
        }
    }

    /// <summary>
    /// The exports of quendo.dll (ordinals 1 to 7), __stdcall and undecorated
    /// on 32-bit Windows; int is the library's 32-bit integer. Each send
    /// returns 0 when the server accepted the message, -1 otherwise
    /// (QuendoException.FromLastError then tells why).
    /// </summary>
    public static class Quendo
    {
        private const string Library = "quendo";

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLInit(byte[] spareText, byte[] serverHost, int serverPort,
                                                int loginFlag, byte[] userName, byte[] password,
                                                byte[] senderAddress, int spareNumber);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void QUENDO_DLLUnInit();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLSendEmail(byte[] recipients, byte[] subject, byte[] content,
                                                     int reserved1, int reserved2);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLSetOption(byte[] name, byte[] value);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLSendEmailEx(byte[] to, byte[] cc, byte[] bcc, byte[] subject,
                                                       byte[] text, byte[] html, byte[] attachments);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLGetLastError(byte[] buffer, int size);

        /// <summary>A field of the thread's last send (kind, number, step, reply, address, message_id):
        /// its whole length, or -1 for an unknown name.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLGetLastResult(byte[] what, byte[] buffer, int size);

        /// <summary>The state line of an outbox message by its Message-ID: its whole length,
        /// or -1 when the outbox holds no such message.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLOutboxStatus(byte[] messageId, byte[] buffer, int size);

        /// <summary>Attempts every queued message now: 0 once none is left queued.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLOutboxFlush(int timeoutMs);

        /// <summary>Every outbox message with its state line, one a line: its whole length.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLOutboxList(byte[] buffer, int size);

        /// <summary>The message interface: a message is an IntPtr handle (QuendoMessage wraps
        /// it safely); each call but MessageNew returns 0 when done and -1 when refused.</summary>
        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate int QuendoProgress(IntPtr context, ulong sent, ulong total);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern IntPtr QUENDO_DLLMessageNew();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLMessageFree(IntPtr message);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLMessageSet(IntPtr message, byte[] field, byte[] value);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLMessageAddHeader(IntPtr message, byte[] name, byte[] value);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLMessageAttachFile(IntPtr message, byte[] path, byte[] name,
                                                             byte[] contentType, byte[] contentId);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLMessageAttachData(IntPtr message, byte[] bytes, UIntPtr size,
                                                             byte[] name, byte[] contentType,
                                                             byte[] contentId);

        /// <summary>Keep the delegate alive (a field) while the message may call it.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLMessageSetProgress(IntPtr message, QuendoProgress callback,
                                                              IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLMessageSend(IntPtr message);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLMessageQueue(IntPtr message);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLMessageSave(IntPtr message, byte[] path);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int QUENDO_DLLMessageResult(IntPtr message, byte[] what, byte[] buffer,
                                                         int size);

        /// <summary>QUENDO_DLLGetLastResult as a string, the buffer as long as the field.</summary>
        public static string LastResult(string what)
        {
            var name = QuendoText.Bytes(what, Encoding.ASCII);
            int length = QUENDO_DLLGetLastResult(name, null, 0);
            if (length < 0) throw new ArgumentException("no such field: " + what);
            var buffer = new byte[length + 1];
            QUENDO_DLLGetLastResult(name, buffer, buffer.Length);
            return QuendoText.FromBytes(buffer, Encoding.UTF8);
        }

        /// <summary>QUENDO_DLLSetOption, throwing when refused; a null value restores the default.</summary>
        public static void SetOption(string name, byte[] value)
        {
            Check(QUENDO_DLLSetOption(QuendoText.Bytes(name, Encoding.ASCII), value));
        }

        /// <summary>An option whose value is ASCII (charset, security, timeout_ms ...).</summary>
        public static void SetOption(string name, string value)
        {
            SetOption(name, QuendoText.Bytes(value, Encoding.ASCII));
        }

        /// <summary>Throws the calling thread's last failure when `result` is not 0.</summary>
        public static void Check(int result)
        {
            if (result != 0) throw QuendoException.FromLastError();
        }
    }
}
