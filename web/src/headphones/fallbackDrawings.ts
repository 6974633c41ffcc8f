// One small line drawing per headphone subtype, kept in the page as PNG data so a row always
// has a picture even when the sidecar has no drawing for the entry or cannot serve it.

export interface FallbackDrawing {
  src: string;
  width: number;
  height: number;
}

const png = (base64: string): string => `data:image/png;base64,${base64}`;

export const FALLBACK_DRAWINGS: Readonly<Record<string, FallbackDrawing>> = {
  over_the_ear: {
    width: 64,
    height: 64,
    src: png(
      "iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAYAAACqaXHeAAAClElEQVR42u2bvWoCQRSFbWwXGyFopUUewCJWC/sOItjtkyjp9RFs4hNsF7ARxCJFwC5gn1brpEqucBcOw66Z2R13Z7K3OCDO7J0zn7Nz5wdbb+8frSarJQAEgAAQAAKgHgWkB1bw3wFEpDkpIZ1IX6QfRV9clnDdyHcA1w6sSZeMzurqwjEinwBMSYeMzuxJS1JMCkmPpD7rkb+Luc4+4/kDx3YWwBNpq5h+5U51CsTr8LOvSswtt+UUgLli8oU0sgh3xDGxjbkLAAKetHCYh3ecV0Ll9UjKZpAyZoakI5h5rjB9PUO7R/ZSKYAhp6yrgW/SpIYcPuG2f9jLsCoAAfzylzsPeZ1X4gIjIagCQAK/fOjAcjaEkZDcGwDO9hOH1vSTotnBNM/XMeEVmRif7gFgC6nO1d3dHhZLVgFMgW7oMIAQfE5tAjjACs/1Pf4L7B2sAIiA6sgDACPwG9kAsIaNjS8nPekGam0DQLrQiD0CEMNCrRQAHP4djwB0dF8D3YXP3qPOqylxXgZAuuxdeghgqbM8/ivICd7/HqnrQce77DWGnaIxgDFpk3N6e+aysUOdTv2ec06bc/1mBVsYnNouHOh8Kb+3gu3gc5+H1YA0U8oWjnR+x94G7LWf05dFHoAxVFqR2qRPVjuj8RXUH9c07NGvWq76z/SLD2yAFgZp3zCRkt3UACDLbxaE9i2/WDmdQGYGJmYwMVYNwIpfTB3p8BgYBBzAc92KU50Vv2lBDwp6BgGLPldW1vwKAAEgAASAABAAAkAACAABIAAEgAAQAA0G0PgDkcYfiekeMvp2KPqnX5NjZt+OxbX8mlw0+HYxouVXrsYKXDb6djl6Nr0czbtu9u16XMuv/G1OAAiAZgP4BZ+WhCUimocEAAAAAElFTkSuQmCC",
    ),
  },
  in_ear: {
    width: 65,
    height: 64,
    src: png(
      "iVBORw0KGgoAAAANSUhEUgAAAEEAAABACAYAAABFqxrgAAACp0lEQVR42u1bIWwCMRQlYfipkWxBTE0QDOoUIVlCgkLN4GamMCjERpZMIFEkBIWamVoQJJcsJKhNDMWyoFCIoaamEOyWPJKf5g7urr1y7Ff8wP9t7///rvfb/raJt/fPBHdKGBAMCAYEA4IBwYBgQDAgRARC0qE0KKnZeGW6wzQqOtRx6MOhtUAfKCtG5HgkuoMaMHJR7kUjhWBEqtuvEfeCEtuhmkOWQxmQBZkt1L2XBCBy3X6M6AgGWD7aWIJBnZAAaNEd5C20QjjRkugR2nTv+g5ljHAzphggBmjTve0BI9INZQObTQKWn/padft5E5YCQ6wAvUG77l0ByVY4xts+A5V23V6NNpORmkJDamRSs62edt1e01GV3dGtWya3TIW163ZrkCYNMgoNyZDnpj3q7EW3AcF8DiYwmiHSTJbMtFn/AiqlaAGV2tcCSnY5+2f4QtFSehECCCVLaZWJjW7IN9mNQ1JFRYprQ6WAAJQ8nrOX9JpssnMAfhIQhAnaDeKSaJVJe2dJ+Z1PHXekTTZOKXeZDRAvp9zIL2h73XwJS7R7b6sX9vM5CBBooLv2qHMtEUgPZkN2M+R9uYz7KchlhtSDAOGYvOm8UJYnZcf/fWt+DkergrwK+ZzD+YQhnH0Q5A+QDzmA0IazT4L8CfI2BxBu4OxUkE8hv+EAQgHOrgT5CvICBxBOyChwAdkFkZ1wObi1hMMV8BXwS06n18ZwugG+AX7MCYQenO6D74PvcQKhDqdfwb+Cr3MCoQynv8F/gy9zAuGcjAZn5P85t2O9P3D8Er8/HM82T8ieo9YkSpxAeCQp8TV4diA04fwLfpscQbgiu0tr8OxAyAkp8xxHEI4EEI643nyZAYAZ5+s/zwDhmTMItwDhlvtFsFNzG85cCYwH/QLviulQ7g4khwAAAABJRU5ErkJggg==",
    ),
  },
  earbuds: {
    width: 45,
    height: 64,
    src: png(
      "iVBORw0KGgoAAAANSUhEUgAAAC0AAABACAYAAACOcP4eAAABx0lEQVR42u2avW7CMBDHw8LcOWukPAA7D0D3MjFn4A0yIRSxMyAhpA7kGdjLmqETUjsi8QbMLHCVLurJsuOkcey43PBXlNzZ/ik6f5ztoPj8DnxTwNC/egGF+OwtdARKQR+gK+hOdMXvKfo5h/6B2AuQOu3bwrcBTkA3AvMFWoFeQTGGR4zvK7SXvjcsbxU6E2CnNctNBfjMFnRKGn0HDRqWH2C5so60a+gJaWzdsj+sSV2TLqFP2MhB4zfEmB5q/A5Y36kr6IT8mVjh8wY6CqPFEb/L/GPil3QBXWjCYqMZ6jaaMClMQ0ek8ZHEviD2HDTG8Bjje2lbSMqOiD0yCT3DSi8SW0gaXSrKL4lPKLFf0DYzCZ1VdMA52s6aOs7oN6/okJlJ6C0Zl1WxnGvqyCtiuxy3t08P7WV4eNkRvRzyvJxcvJ3GvVwwebs09TIJqJtuqcLDWbqlS2xlHbEXia23WwiqyUW2WVM1uTiBlk3j4raYbhq3Dm1iwWQd2sTS1Dr0DmF2hvwYmqEZmqEZmqEZmqEZmqEZmqEZmqE5G/+X+x4mDoqc7+U1PShyesXtrwdFzu/lNT0o6tVlwroHRXxtk6EZGvQAPBGmmPgcoJMAAAAASUVORK5CYII=",
    ),
  },
  on_ear: {
    width: 62,
    height: 64,
    src: png(
      "iVBORw0KGgoAAAANSUhEUgAAAD4AAABACAYAAABC6cT1AAACTklEQVR42u2asYqDQBCGxd5eSCvY2acIpEjrC6S3twqBQB4gnUVS2tr7DsIVVylcGfvrU+dGGGFYDOi66no7xd9Enf0/d3Z2VmJ9ff9YJspicAZncAZncAZncAZn8H5yQC7K+a/gASgGZaAK9AK9Bb3wWob3BmsFb2bygjBvSVUYw10DeGMy6YAoQQ9QBNqDfNAG5eNvEd5TdjyfqH4BKqFjIY2foCuCDY3l47NPYTnEOoE3M5ELwJHCFxoJLyBXMftjTW1BNTF1A9kTrEkbY7fj1Dj2IuAHktq/oHCGHSLEsdrUP8wNviXQpeQ6lpVPCuBLduZl13RNoDcLNCAbAl/LrHmZQXOS3v6CbadP0j6fGjwmBSbUoOcOiZ94KnCXrOubRgeOG1nv7hTgCdmnbY3AbbLPJ6rBXZJSkYbHzIj4c1WCX8hs63rGbmf9ohK8PWVdNQa/klOdEvCApJGvMbhPfAYqwGPSrOj+Sansu7X1CZZhsMcKwB/oNVMBXmlczT9V90oFeNu07FcAvifNzChwZyWFravAObLgO9CZBDrjb7pCD/Lb9ePxwwc/+uHwqBGwlF8xyF14qAClqEK4dtcAWtrvpyDNg17HQB5e0wF+lF+aLu3FU49BT+T+40LpPcqv2PGkAwZPF+zoRvttq2H7NrwBgTzy3G7m6j3ar0W2gELCREG2jrnAlfilRSKVCJQuUOSU+DUa3NhUN7a4GbudGd3AGNuyGn1IMfpY2nWwv6PW8iGil1/+ZyODMziDMziDMziDMziDMziDa6U/T3LQXVybVH0AAAAASUVORK5CYII=",
    ),
  },
};

/** The subtype's drawing; an unknown or missing subtype gets the over-the-ear one. */
export function fallbackDrawing(subtype: unknown): FallbackDrawing {
  if (typeof subtype === "string" && Object.prototype.hasOwnProperty.call(FALLBACK_DRAWINGS, subtype)) {
    return FALLBACK_DRAWINGS[subtype] as FallbackDrawing;
  }
  return FALLBACK_DRAWINGS.over_the_ear as FallbackDrawing;
}
