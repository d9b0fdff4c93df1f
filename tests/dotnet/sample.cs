// SPDX-License-Identifier: Apache-2.0
// A small assembly for the metadata tests: P/Invoke, generics, nested types, custom attributes,
// an embedded resource and user strings (one with a lone surrogate).
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;

[assembly: AssemblyTitle("Vantrel sample")]
[assembly: AssemblyCompany("Vantrel")]
[assembly: AssemblyVersion("1.2.3.4")]
[assembly: Guid("0f8fad5b-d9cb-469f-a165-70867728950e")]
[assembly: ComVisible(false)]

namespace Sample {
  public class Outer<T> {
    public class Inner { public T Value; public int[,] Grid; }
    public List<Dictionary<string, T>> Items = new List<Dictionary<string, T>>();
    public U Pick<U>(U first, T second) where U : class { return first; }
  }

  [Obsolete("old", false)]
  public struct Point { public int X; public int Y; }

  public static class Native {
    [DllImport("kernel32.dll", SetLastError = true, CharSet = CharSet.Unicode)]
    public static extern int GetTickCount();
    [DllImport("user32.dll", EntryPoint = "MessageBoxW")]
    public static extern int Box(IntPtr hwnd, string text, string caption, uint type);
  }

  public static class Program {
    public static int Main(string[] args) {
      string lone = "a\uD800b";
      Console.WriteLine("hello, user strings");
      Console.WriteLine(lone);
      try {
        var outer = new Outer<int>();
        outer.Items.Add(new Dictionary<string, int>());
        return outer.Pick<string>("x", 1).Length;
      } catch (InvalidOperationException) {
        return -1;
      } finally {
        Console.WriteLine("done");
      }
    }
  }
}
