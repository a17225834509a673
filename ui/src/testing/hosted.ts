import type { Fields } from '@/lib/values';

export interface HostedRequest {
  /** The method and the last part of the path, such as "POST messages". */
  route: string;
  query: URLSearchParams;
  body: Fields;
  token: string;
}

type Responder = (request: HostedRequest) => unknown;

export function refusal(status: number, body: Fields = { message: 'refused' }): Response {
  return Response.json(body, { status });
}

/** A token that expires in `seconds`, whose payload needs the URL-safe alphabet. */
export function tokenFor(seconds: number): string {
  const payload = JSON.stringify({
    exp: Math.floor(Date.now() / 1000) + seconds,
    pad: '???>>>???',
  });
  return `e30.${btoa(payload).replaceAll('+', '-').replaceAll('/', '_').replaceAll('=', '')}.c2ln`;
}

export function sessionFor(id: string, token = tokenFor(3600)) {
  return {
    access_token: token,
    refresh_token: 'r',
    expires_in: 3600,
    user: { id, email: `${id}@example.com` },
  };
}

/** Stands in for the hosted service behind `fetch`. Unless told otherwise it is empty and willing. */
class FakeHosted {
  requests: HostedRequest[] = [];
  private responders = new Map<string, Responder>();

  fetch = async (address: string, init: RequestInit = {}): Promise<Response> => {
    const url = new URL(address);
    const request = {
      route: `${init.method} ${url.pathname.split('/').at(-1)}`,
      query: url.searchParams,
      body: JSON.parse(String(init.body ?? '{}')) as Fields,
      token: new Headers(init.headers).get('Authorization')?.replace('Bearer ', '') ?? '',
    };
    this.requests.push(request);
    const usual = { GET: [], PATCH: [request.body] }[String(init.method)] ?? request.body;
    const answer = (await this.responders.get(request.route)?.(request)) ?? usual;
    return answer instanceof Response ? answer : Response.json(answer);
  };

  /** `respond` yields the JSON answer, a `Response`, or nothing for the usual answer. */
  on(route: string, respond: Responder): void {
    this.responders.set(route, respond);
  }

  bodiesOf(route: string): Fields[] {
    return this.requests.filter((request) => request.route === route).map(({ body }) => body);
  }

  reset(): void {
    this.requests = [];
    this.responders.clear();
  }
}

export const hosted = new FakeHosted();
